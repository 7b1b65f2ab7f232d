/*
 * Finds a mixer control by line type and control type, then writes it as two channels or reads it
 * as one. A successful search fills the caller's record, and later reads and writes test that
 * record before they pass its identifier to the mixer, so the search has to come first.
 */
#include "console/support/Nebular1.h"

#include <optional>

namespace {

// A record names a control only after FindMixerVolumeControl filled it: the mixer never gives
// a control the identifier 0.
bool IsFilled(const MIXERCONTROL& control) {
    return control.cbStruct == sizeof(MIXERCONTROL) && control.dwControlID != 0;
}

bool IsLevel(LONG level) { return level >= kMixerLevelMinimum && level <= kMixerLevelMaximum; }

// An empty result keeps a failed read apart from a control that stands at 0.
std::optional<DWORD> ReadValue(HMIXER mixer, const MIXERCONTROL& control) {
    if (!mixer || !IsFilled(control)) return std::nullopt;
    DWORD value = 0;
    if (mixerGetControlDetails(mixer, control.dwControlID, &value, 1) != MMSYSERR_NOERROR) return std::nullopt;
    return value;
}

}  // namespace

bool FindMixerVolumeControl(HMIXER mixer, DWORD componentType, DWORD controlType, MIXERCONTROL& control) {
    if (!mixer) return false;
    MIXERLINE line;
    line.dwComponentType = componentType;
    if (mixerGetLineInfo(mixer, &line) != MMSYSERR_NOERROR) return false;
    control.cbStruct = sizeof(MIXERCONTROL);
    // The lookup fills a local record that is copied only on success, so a failure leaves the
    // caller's identifier as it was.
    MIXERCONTROL found;
    if (mixerGetLineControl(mixer, line.dwLineID, controlType, &found) != MMSYSERR_NOERROR) return false;
    found.cbStruct = sizeof(MIXERCONTROL);
    control = found;
    return true;
}

bool WriteMixerStereoLevels(HMIXER mixer, const MIXERCONTROL& control, LONG left, LONG right) {
    if (!mixer || !IsFilled(control) || !IsLevel(left) || !IsLevel(right)) return false;
    const DWORD levels[2] = {static_cast<DWORD>(left), static_cast<DWORD>(right)};
    return mixerSetControlDetails(mixer, control.dwControlID, levels, 2) == MMSYSERR_NOERROR;
}

LONG ReadMixerControlValue(HMIXER mixer, const MIXERCONTROL& control) {
    std::optional<DWORD> value = ReadValue(mixer, control);
    return value ? static_cast<LONG>(*value) : -1;
}
