#pragma once
// The SoundTouch filter's control interface and the filter's class identifier. The engine and
// the control hold the filter object and call this interface on it directly.
#include "platform/com/Unknown.h"

// {F2509A14-634B-4BB4-A0A4-B03716D724CC}
inline constexpr IID IID_ISoundTouchControl{
    0xF2509A14, 0x634B, 0x4BB4, {0xA0, 0xA4, 0xB0, 0x37, 0x16, 0xD7, 0x24, 0xCC}};

// {822CAD42-7F81-40B4-A326-6AB0B0AB76FB}
inline constexpr CLSID CLSID_SoundTouchFilter{
    0x822CAD42, 0x7F81, 0x40B4, {0xA3, 0x26, 0x6A, 0xB0, 0xB0, 0xAB, 0x76, 0xFB}};

// Every method works on the filter's one processor under its processing lock. Factors are
// 1.0 for unchanged; the absolute and the relative setter of one quantity set the same value.
struct ISoundTouchControl : IUnknown {
    virtual HRESULT SetRate(float rate) = 0;
    // rate = 1 + percent / 100
    virtual HRESULT SetRateChange(float percent) = 0;
    virtual HRESULT SetTempo(float tempo) = 0;
    // tempo = 1 + percent / 100
    virtual HRESULT SetTempoChange(float percent) = 0;
    virtual HRESULT SetPitch(float pitch) = 0;
    // pitch = 2 ^ octaves
    virtual HRESULT SetPitchOctaves(float octaves) = 0;
    // pitch = 2 ^ (semitones / 12)
    virtual HRESULT SetPitchSemiTones(float semitones) = 0;
    // The processor's settings: 0 anti-alias filter on (0 or 1), 1 anti-alias filter length
    // (taps), 2 quick seek, 3 sequence, 4 seek window, 5 overlap (milliseconds).
    virtual HRESULT SetSetting(int id, int value) = 0;
    // E_POINTER without `value`.
    virtual HRESULT GetSetting(int id, int* value) = 0;
};
DECLARE_INTERFACE_IID(ISoundTouchControl);
