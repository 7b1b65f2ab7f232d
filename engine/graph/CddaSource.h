#pragma once
// The library's own CD reader as the engine's build makes it for a ".cda" path when the
// outside CD source filter cannot serve.
#include "platform/filtergraph/Interfaces.h"

// A new reader: its IBaseFilter with one reference (the caller's), or the construction's
// failure with *reader null. Called on the host's thread by the build.
HRESULT CreateOwnCddaReader(IBaseFilter** reader);
