#pragma once
// The equaliser filter's control interface and the filter's class identifier. The engine holds
// the filter object and calls this interface on it directly.
#include "platform/com/Unknown.h"

// {9DB3565A-8DB4-4585-BDE1-CC3A82FFC02E}
inline constexpr IID IID_IEqualizerControl{
    0x9DB3565A, 0x8DB4, 0x4585, {0xBD, 0xE1, 0xCC, 0x3A, 0x82, 0xFF, 0xC0, 0x2E}};

// {27934FB1-E3AF-4DF9-9BB4-3BC7A989EF70}
inline constexpr CLSID CLSID_GraphicEqFilter{
    0x27934FB1, 0xE3AF, 0x4DF9, {0x9B, 0xB4, 0x3B, 0xC7, 0xA9, 0x89, 0xEF, 0x70}};

struct IEqualizerControl : IUnknown {
    // band 0..17 (E_INVALIDARG otherwise, nothing changed). level 20 is 0 dB; each step below
    // raises the band by 1 dB, each step above lowers it by 1 dB (documented range 0..40).
    virtual HRESULT SetBandLevel(int band, int level) = 0;
    virtual HRESULT GetBandLevel(int band, int* level) = 0;
};
DECLARE_INTERFACE_IID(IEqualizerControl);
