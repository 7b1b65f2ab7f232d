#pragma once
// The identifiers shared by the Tempodeck control library and its hosts: the control's class,
// its type library, its two dispatch interfaces, its ProgID and the dispatch identifiers of
// _DTempodeck. Constants only, so a host includes this without linking the library.
#include "platform/base/Guid.h"
#include "platform/base/Types.h"

// The control class ("Tempodeck" in the type library).
inline constexpr CLSID CLSID_Tempodeck{0x3372E2FF, 0x5694, 0x418E, {0xA4, 0x4F, 0xCA, 0xB3, 0x88, 0xDE, 0xB2, 0x07}};
// The type library TempodeckLib, version 1.0.
inline constexpr GUID LIBID_TempodeckLib{0x8BC629D4, 0x2D74, 0x48EF, {0xA5, 0x57, 0xF8, 0xA5, 0xA7, 0x8E, 0x0A, 0xA5}};
inline constexpr WORD kTempodeckLibMajor = 1;
inline constexpr WORD kTempodeckLibMinor = 0;
// The dispatch interface _DTempodeck and the (empty) event interface _DTempodeckEvents.
inline constexpr IID DIID__DTempodeck{0x5ECF6726, 0x701F, 0x4CEF, {0x81, 0xDF, 0x52, 0x01, 0x1A, 0xC0, 0x4A, 0xF9}};
inline constexpr IID DIID__DTempodeckEvents{
    0xB2A00975, 0xE07E, 0x4FE4, {0xBB, 0xEE, 0x11, 0x1B, 0x1D, 0x38, 0xF8, 0x9B}};

inline constexpr char kTempodeckProgId[] = "TEMPODECK.TempodeckCtrl.1";
inline constexpr char16_t kTempodeckProgIdW[] = u"TEMPODECK.TempodeckCtrl.1";

// Dispatch identifiers of _DTempodeck (DISPID is a signed 32-bit value).
namespace TempodeckDispid {
inline constexpr std::int32_t AboutBox = -552;
inline constexpr std::int32_t SetSourceFilename = 1;
inline constexpr std::int32_t SetRateAbsolute = 2;
inline constexpr std::int32_t SetRateRelative = 3;
inline constexpr std::int32_t SetTempoAbsolute = 4;
inline constexpr std::int32_t SetTempoRelative = 5;
inline constexpr std::int32_t SetPitchAbsolute = 6;
inline constexpr std::int32_t SetPitchOctaves = 7;
inline constexpr std::int32_t SetPitchSemitones = 8;
inline constexpr std::int32_t Play = 9;
inline constexpr std::int32_t Stop = 10;
inline constexpr std::int32_t GetDuration = 11;
inline constexpr std::int32_t GetPosition = 12;
inline constexpr std::int32_t PlayLoop = 13;
inline constexpr std::int32_t SetPosition = 14;
inline constexpr std::int32_t SetDestFilename = 15;
inline constexpr std::int32_t SetOutputMode = 16;
inline constexpr std::int32_t SetupGraph = 17;
inline constexpr std::int32_t SourceFilename = 18;
inline constexpr std::int32_t DestFilename = 19;
inline constexpr std::int32_t SequenceMSLength = 20;
inline constexpr std::int32_t SeekwindowMSLength = 21;
inline constexpr std::int32_t OverlapMSLength = 22;
inline constexpr std::int32_t AntiAliasFilter = 23;
inline constexpr std::int32_t AntiAliasFilterLength = 24;
inline constexpr std::int32_t GetState = 25;
inline constexpr std::int32_t PlaybackSoundDeviceCount = 27;
inline constexpr std::int32_t SelectedPlaybackSoundDeviceId = 28;
inline constexpr std::int32_t GetPlaybackSoundDeviceName = 29;
inline constexpr std::int32_t Position = 37;
inline constexpr std::int32_t Duration = 38;
inline constexpr std::int32_t Gain = 40;
inline constexpr std::int32_t StreamLevel = 41;
inline constexpr std::int32_t SetEQBandLevel = 42;
inline constexpr std::int32_t GetEQBandLevel = 43;
inline constexpr std::int32_t EnableEQ = 44;
inline constexpr std::int32_t EnableGain = 45;
}  // namespace TempodeckDispid
