#pragma once
// The registration tables behind Registration.h, as the graph manager and the device
// enumerator read them: each call returns a copy, so no table lock is held while a creator runs.
#include <optional>

#include "platform/filtergraph/Registration.h"

struct SourceFilterEntry {
    std::u16string name;
    std::vector<std::u16string> extensions;
    SourceFilterCreator create;
};

struct NamedFilterCreator {
    std::u16string name;
    FilterCreator create;
};

// The sources to try for `path`, in order: those listed for its extension, then the rest.
std::vector<SourceFilterEntry> SourceFiltersFor(std::u16string_view path);
std::vector<NamedFilterCreator> IntermediateFilters();
std::optional<NamedFilterCreator> DefaultAudioRenderer();
std::vector<AudioRendererDevice> EnumerateAudioRendererDevices();
