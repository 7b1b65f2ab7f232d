#pragma once
// The gain filter's control interface and the filter's class identifier. The engine holds the
// filter object and calls this interface on it directly.
#include "platform/com/Unknown.h"

// {E8D0EE4E-7C96-4008-ABFD-F2225AED8EEC}
inline constexpr IID IID_IGainControl{0xE8D0EE4E, 0x7C96, 0x4008, {0xAB, 0xFD, 0xF2, 0x22, 0x5A, 0xED, 0x8E, 0xEC}};

// {59348F97-806A-43BD-B789-C33C9654D692}
inline constexpr CLSID CLSID_GainFilter{0x59348F97, 0x806A, 0x43BD, {0xB7, 0x89, 0xC3, 0x3C, 0x96, 0x54, 0xD6, 0x92}};

struct IGainControl : IUnknown {
    // The factor every sample is multiplied by (1.0 unchanged).
    virtual HRESULT SetGain(float gain) = 0;
    // E_POINTER without `gain`.
    virtual HRESULT GetGain(float* gain) = 0;
    // The level of the last buffer processed (0 for silence, below 2); E_POINTER without `level`.
    virtual HRESULT GetStreamLevel(double* level) = 0;
};
DECLARE_INTERFACE_IID(IGainControl);
