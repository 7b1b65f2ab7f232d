#pragma once
// The system mixer access: find the speakers' volume control, write it as two channels, read it
// as one. Every call works on the caller's mixer handle and control record and keeps no state.
// Called on the user-interface thread; each takes the mixer layer's lock inside its mixer calls.
//
// A record that FindMixerVolumeControl never filled names no control, and a handle that failed to
// open names no mixer: every call through either is refused and reaches no mixer.
#include "platform/base/Types.h"
#include "platform/mixer/Mixer.h"

// The range of levels the console writes and reads.
constexpr LONG kMixerLevelMinimum = 0;
constexpr LONG kMixerLevelMaximum = 65535;

// True when the mixer has a line of `componentType` with a control of `controlType`; the control
// is then copied into `control`. When the line is missing `control` is untouched; when only the
// control is missing just its cbStruct is set.
bool FindMixerVolumeControl(HMIXER mixer, DWORD componentType, DWORD controlType, MIXERCONTROL& control);

// Writes `left` then `right` as the control's two channels; true when the mixer took them. A level
// outside kMixerLevelMinimum..kMixerLevelMaximum is refused and nothing is written.
bool WriteMixerStereoLevels(HMIXER mixer, const MIXERCONTROL& control, LONG left, LONG right);

// The control's value read as one channel, or -1 when it cannot be read.
LONG ReadMixerControlValue(HMIXER mixer, const MIXERCONTROL& control);
