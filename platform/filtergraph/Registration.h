#pragma once
// What other layers register into the graph manager and the device enumerator. Each call is
// safe from static initializers of another shared library (the tables are made on first
// use) and from any thread; registration takes the table's lock, the graph copies a table
// before it calls any creator, so a creator may itself register or build graphs.
#include <functional>
#include <string>
#include <vector>

#include "platform/filtergraph/Interfaces.h"

// Creates and loads a source filter for `path` (a wide path as AddSourceFilter got it) and
// returns its IBaseFilter with one reference. VFW_E_UNKNOWN_FILE_TYPE when the file is not of
// its kind (the next source is tried); any other failure (a missing file:
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) is what AddSourceFilter reports if no source loads
// the file.
using SourceFilterCreator = std::function<HRESULT(LPCOLESTR path, IBaseFilter** filter)>;

// `extensions`: lower-case, without the dot ("wav"); a source listed for the path's extension
// is tried before the sources registered with an empty list, which take any file. Within
// each group, sources are tried in the order they were registered.
void RegisterSourceFilter(std::u16string name, std::vector<std::u16string> extensions, SourceFilterCreator create);

// Creates a new filter and returns its IBaseFilter with one reference.
using FilterCreator = std::function<HRESULT(IBaseFilter** filter)>;

// A filter Connect may put between two pins that do not connect directly (a parser, a
// decoder). Tried in registration order; the WAVE byte-stream parser is registered by this
// layer. `name` is the name the filter gets in the graph.
void RegisterIntermediateFilter(std::u16string name, FilterCreator create);

// The renderer Render adds when no renderer in the graph takes the pin. The latest
// registration wins (an empty creator leaves none); `name` is its name in the graph.
void RegisterDefaultAudioRenderer(std::u16string name, FilterCreator create);

// One playback device of the audio renderer category.
struct AudioRendererDevice {
    std::u16string friendlyName;
    // Binds the device's renderer (IMoniker::BindToObject).
    FilterCreator create;
};

// Lists the playback devices, in a stable order; called at each
// ICreateDevEnum::CreateClassEnumerator(CLSID_AudioRendererCategory). An empty list gives
// that call's S_FALSE. The latest registration wins (an empty one lists nothing).
using AudioRendererEnumerator = std::function<std::vector<AudioRendererDevice>()>;
void RegisterAudioRendererDevices(AudioRendererEnumerator enumerate);
