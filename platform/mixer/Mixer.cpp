/*
 * Implements the mixer calls over a table of handles, each owning the driver that does the volume
 * work. mixerOpen gets a driver from the installed factory, or from the sound server when there is
 * none, and the other calls look it up by handle. A client usually opens, asks for the line and
 * its control to learn their ids, then reads or writes values. The ids are constants, so those
 * queries leave no state behind and their order is not enforced.
 */
#include "platform/mixer/Mixer.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/mixer/MixerDriver.h"
#include "platform/mixer/PulseMixerDriver.h"

namespace {

// The open mixers and the factory for new ones. The lock is the layer's only one; it is held
// for each whole call, driver work included (all callers are on the user-interface thread).
struct MixerTable {
    std::mutex lock;
    MixerDriverFactory factory;
    std::map<std::uintptr_t, std::unique_ptr<IMixerDriver>> open;
    // Handles are plain numbers cast to a pointer type and must not be dereferenced. Counting from
    // 1 keeps null from naming an open mixer, and counting on after a close keeps a stale handle
    // from reaching a newer driver.
    std::uintptr_t nextHandle = 1;
};

MixerTable& Table() {
    // Built on first use, so a factory can be installed even from another file's static
    // initialiser.
    static MixerTable table;
    return table;
}

// The driver behind `mixer`, or null for a handle that is not open. Table lock held.
IMixerDriver* Find(MixerTable& table, HMIXER mixer) {
    auto it = table.open.find(reinterpret_cast<std::uintptr_t>(mixer));
    // The table keeps ownership. The pointer is good only while the lock is held, since mixerClose
    // destroys the driver.
    return it == table.open.end() ? nullptr : it->second.get();
}

}  // namespace

MixerDriverFactory SetMixerDriverFactory(MixerDriverFactory factory) {
    MixerTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    MixerDriverFactory previous = std::move(table.factory);
    // A moved-from std::function has an unspecified value, so this assignment is also what makes
    // the table's factory definite again.
    table.factory = std::move(factory);
    return previous;
}

MMRESULT mixerOpen(HMIXER* mixer, UINT deviceId) {
    if (!mixer) return MMSYSERR_INVALPARAM;
    *mixer = nullptr;
    if (deviceId != 0) return MMSYSERR_BADDEVICEID;
    MixerTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    // A null driver returns before a handle number is used, so a failed open leaves the table as
    // it was.
    std::unique_ptr<IMixerDriver> driver = table.factory ? table.factory(deviceId) : OpenPulseMixerDriver();
    if (!driver) return MMSYSERR_NODRIVER;
    std::uintptr_t handle = table.nextHandle++;
    table.open.emplace(handle, std::move(driver));
    *mixer = reinterpret_cast<HMIXER>(handle);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER mixer) {
    MixerTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    // Erasing destroys the driver too, still under the lock. Closing the same handle twice finds
    // nothing and reports an invalid handle.
    return table.open.erase(reinterpret_cast<std::uintptr_t>(mixer)) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerGetLineInfo(HMIXER mixer, MIXERLINE* line) {
    MixerTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    IMixerDriver* driver = Find(table, mixer);
    if (!driver) return MMSYSERR_INVALHANDLE;
    if (!line) return MMSYSERR_INVALPARAM;
    // The driver is asked each time, so the line can come and go with the output while the mixer
    // stays open. *line is written only on success.
    if (line->dwComponentType != MIXERLINE_COMPONENTTYPE_DST_SPEAKERS || !driver->HasSpeakers())
        return MIXERR_INVALLINE;
    line->dwLineID = kSpeakersLineId;
    // Two channels whatever the device has; the driver does the folding.
    line->cChannels = 2;
    line->cControls = 1;
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControl(HMIXER mixer, DWORD lineId, DWORD controlType, MIXERCONTROL* control) {
    MixerTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    IMixerDriver* driver = Find(table, mixer);
    if (!driver) return MMSYSERR_INVALHANDLE;
    if (!control) return MMSYSERR_INVALPARAM;
    if (lineId != kSpeakersLineId || !driver->HasSpeakers()) return MIXERR_INVALLINE;
    if (controlType != MIXERCONTROL_CONTROLTYPE_VOLUME) return MIXERR_INVALCONTROL;
    control->dwControlID = kSpeakersVolumeControlId;
    control->dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    control->cMultipleItems = 0;
    control->dwMinimum = 0;
    control->dwMaximum = kMixerLevelMax;
    return MMSYSERR_NOERROR;
}

MMRESULT mixerSetControlDetails(HMIXER mixer, DWORD controlId, const DWORD* values, DWORD channels) {
    MixerTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    IMixerDriver* driver = Find(table, mixer);
    if (!driver) return MMSYSERR_INVALHANDLE;
    if (controlId != kSpeakersVolumeControlId) return MIXERR_INVALCONTROL;
    if (!values || (channels != 1 && channels != 2)) return MMSYSERR_INVALPARAM;
    // A single value is copied to both sides: 40000 becomes 40000 and 40000. values[1] is not
    // touched then, so a one-element array is enough.
    SpeakerLevels levels{values[0], channels == 2 ? values[1] : values[0]};
    // Both sides are checked before the write, so a bad right value cannot leave the left one
    // changed.
    if (levels.left > kMixerLevelMax || levels.right > kMixerLevelMax) return MMSYSERR_INVALPARAM;
    return driver->WriteSpeakers(levels) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

MMRESULT mixerGetControlDetails(HMIXER mixer, DWORD controlId, DWORD* values, DWORD channels) {
    MixerTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    IMixerDriver* driver = Find(table, mixer);
    if (!driver) return MMSYSERR_INVALHANDLE;
    if (controlId != kSpeakersVolumeControlId) return MIXERR_INVALCONTROL;
    if (!values || (channels != 1 && channels != 2)) return MMSYSERR_INVALPARAM;
    std::optional<SpeakerLevels> levels = driver->ReadSpeakers();
    if (!levels) return MMSYSERR_ERROR;
    if (channels == 1) {
        // Levels 20000 and 50000 read as 50000. Writing that single value back sets both sides to
        // 50000, so a caller that wants to keep the balance must use two channels.
        values[0] = std::max(levels->left, levels->right);
    } else {
        values[0] = levels->left;
        values[1] = levels->right;
    }
    return MMSYSERR_NOERROR;
}
