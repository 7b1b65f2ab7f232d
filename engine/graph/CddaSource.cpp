/*
 * Forwards the creation call unchanged to the reader's own factory.
 */
#include "engine/graph/CddaSource.h"

#include "engine/cdda/CddaReader.h"

HRESULT CreateOwnCddaReader(IBaseFilter** reader) { return CreateCddaReader(reader); }
