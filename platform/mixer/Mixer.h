#pragma once
// The multimedia mixer. Mixer 0 is the sound server's default output: its speakers line has one
// volume control whose two channels are the output's left and right volumes, 0..65535 each,
// mapped linearly onto the output's normal range (65535 is 100 %). Called on the user-interface
// thread; every call takes the layer's handle-table lock for its whole length.
#include "platform/base/Types.h"

using MMRESULT = UINT;
struct HMIXER__;
using HMIXER = HMIXER__*;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MIXERR_INVALLINE = 1024;
constexpr MMRESULT MIXERR_INVALCONTROL = 1025;

constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
constexpr DWORD MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;

// The one line and control the mixer has; 0 never names either.
constexpr DWORD kSpeakersLineId = 1;
constexpr DWORD kSpeakersVolumeControlId = 1;
constexpr DWORD kMixerLevelMax = 65535;

struct MIXERLINE {
    DWORD dwComponentType = 0;
    DWORD dwLineID = 0;
    DWORD cChannels = 0;
    DWORD cControls = 0;
};

struct MIXERCONTROL {
    DWORD cbStruct = 0;
    DWORD dwControlID = 0;
    DWORD dwControlType = 0;
    DWORD cMultipleItems = 0;
    DWORD dwMinimum = 0;
    DWORD dwMaximum = 0;
};

// Opens mixer `deviceId` (only 0 exists). On failure *mixer is null: MMSYSERR_BADDEVICEID for
// another device, MMSYSERR_NODRIVER when the sound server cannot be reached.
MMRESULT mixerOpen(HMIXER* mixer, UINT deviceId);
MMRESULT mixerClose(HMIXER mixer);
// Finds the line of line->dwComponentType and fills in the rest; MIXERR_INVALLINE when the
// mixer has no such line (no speakers when the server has no output).
MMRESULT mixerGetLineInfo(HMIXER mixer, MIXERLINE* line);
// Copies the control of `controlType` on line `lineId` into *control, all but its cbStruct;
// MIXERR_INVALCONTROL when the line has none.
MMRESULT mixerGetLineControl(HMIXER mixer, DWORD lineId, DWORD controlType, MIXERCONTROL* control);
// Writes control `controlId`: one value sets both channels, two set left then right. A value
// above kMixerLevelMax is MMSYSERR_INVALPARAM and nothing is written.
MMRESULT mixerSetControlDetails(HMIXER mixer, DWORD controlId, const DWORD* values, DWORD channels);
// Reads control `controlId`: one value is the louder channel, two are left then right.
MMRESULT mixerGetControlDetails(HMIXER mixer, DWORD controlId, DWORD* values, DWORD channels);
