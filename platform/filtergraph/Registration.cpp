/*
 * Keeps process-wide tables of filter creators behind one mutex. The Register functions append to
 * a list or replace a single entry; the lookups copy what they need under the lock and work on the
 * copy afterwards, so callers run creators without holding it. SourceFiltersFor also puts the
 * sources into the order in which they should be tried for a path.
 */
#include <mutex>

#include "platform/base/Text.h"
#include "platform/filtergraph/Registry.h"

namespace {

struct Tables {
    // Leaf lock: nothing is called out while it is held.
    std::mutex lock;
    std::vector<SourceFilterEntry> sources;
    std::vector<NamedFilterCreator> intermediates;
    std::optional<NamedFilterCreator> defaultRenderer;
    AudioRendererEnumerator devices;
};

// Made on first use, so another library's static initializer can register before ours ran.
Tables& TheTables() {
    static Tables tables;
    return tables;
}

std::u16string ExtensionOf(std::u16string_view path) {
    const size_t slash = path.find_last_of(u"/\\");
    const size_t dot = path.find_last_of(u'.');
    // A dot before the last separator belongs to a directory: "a.b/tone" gives an empty result,
    // while "a.b/tone.WAV" gives "WAV", case kept. A trailing dot also gives an empty one.
    if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) return {};
    return std::u16string(path.substr(dot + 1));
}

}  // namespace

void RegisterSourceFilter(std::u16string name, std::vector<std::u16string> extensions, SourceFilterCreator create) {
    Tables& t = TheTables();
    std::lock_guard lock(t.lock);
    t.sources.push_back({std::move(name), std::move(extensions), std::move(create)});
}

void RegisterIntermediateFilter(std::u16string name, FilterCreator create) {
    Tables& t = TheTables();
    std::lock_guard lock(t.lock);
    t.intermediates.push_back({std::move(name), std::move(create)});
}

void RegisterDefaultAudioRenderer(std::u16string name, FilterCreator create) {
    Tables& t = TheTables();
    std::lock_guard lock(t.lock);
    t.defaultRenderer = NamedFilterCreator{std::move(name), std::move(create)};
}

void RegisterAudioRendererDevices(AudioRendererEnumerator enumerate) {
    Tables& t = TheTables();
    std::lock_guard lock(t.lock);
    t.devices = std::move(enumerate);
}

// With A registered for no extension, then B and C for "wav", "x.wav" yields B, C, A and "x.mp3"
// yields only A.
std::vector<SourceFilterEntry> SourceFiltersFor(std::u16string_view path) {
    const std::u16string extension = ExtensionOf(path);
    std::vector<SourceFilterEntry> all;
    {
        Tables& t = TheTables();
        std::lock_guard lock(t.lock);
        all = t.sources;
    }
    std::vector<SourceFilterEntry> ordered;
    for (const auto& entry : all) {
        for (const auto& e : entry.extensions) {
            if (!extension.empty() && EqualsNoCase(e, extension)) {
                ordered.push_back(entry);
                // One match is enough; going on would add an entry twice if it listed the same
                // extension twice.
                break;
            }
        }
    }
    for (const auto& entry : all)
        if (entry.extensions.empty()) ordered.push_back(entry);
    return ordered;
}

std::vector<NamedFilterCreator> IntermediateFilters() {
    Tables& t = TheTables();
    std::lock_guard lock(t.lock);
    return t.intermediates;
}

std::optional<NamedFilterCreator> DefaultAudioRenderer() {
    Tables& t = TheTables();
    std::lock_guard lock(t.lock);
    return t.defaultRenderer;
}

std::vector<AudioRendererDevice> EnumerateAudioRendererDevices() {
    AudioRendererEnumerator enumerate;
    {
        Tables& t = TheTables();
        std::lock_guard lock(t.lock);
        enumerate = t.devices;
    }
    // Calling an empty std::function would throw, so having no enumerator counts as having no
    // devices.
    if (!enumerate) return {};
    // Runs on the copy with the lock released: the mutex is not recursive, so an enumerator that
    // called back into these functions would otherwise lock it twice.
    return enumerate();
}
