#pragma once
// A graph made with the platform's calls alone (CoCreateInstance, AddSourceFilter, Connect,
// Render), with its control interfaces at hand, and a pass-through filter that restamps
// sample times for the tests of the media and audio layers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/com/Com.h"
#include "platform/filtergraph/Streams.h"

namespace playback {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline CComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION direction) {
    CComPtr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(&pins))) return nullptr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        CComPtr<IPin> held;
        held.Attach(pin);
        PIN_DIRECTION dir;
        if (SUCCEEDED(held->QueryDirection(&dir)) && dir == direction) return held;
    }
    return nullptr;
}

struct Graph {
    CComPtr<IGraphBuilder> builder;
    CComPtr<IMediaControl> control;
    CComPtr<IMediaEventEx> events;
    CComPtr<IMediaSeeking> seeking;
    CComPtr<IMediaFilter> filter;
    CComPtr<IBaseFilter> source;

    Graph() {
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&builder)), S_OK);
        if (!builder) return;
        builder->QueryInterface(IID_PPV_ARGS(&control));
        builder->QueryInterface(IID_PPV_ARGS(&events));
        builder->QueryInterface(IID_PPV_ARGS(&seeking));
        builder->QueryInterface(IID_PPV_ARGS(&filter));
    }

    HRESULT AddSource(const std::string& path) {
        const std::u16string wide(path.begin(), path.end());
        return builder->AddSourceFilter(wide.c_str(), u"source", &source);
    }
    CComPtr<IPin> SourcePin() const { return PinOf(source, PINDIR_OUTPUT); }
    // AddSourceFilter, then Render of its output pin.
    HRESULT Build(const std::string& path) {
        HRESULT hr = AddSource(path);
        if (FAILED(hr)) return hr;
        return builder->Render(SourcePin());
    }

    // Runs and waits for EC_COMPLETE; the seconds it took, or a negative number on a failure.
    double PlayToEnd(LONG timeoutMs = 30000) {
        const auto start = Clock::now();
        if (control->Run() != S_OK) return -1;
        LONG code = 0;
        const HRESULT hr = events->WaitForCompletion(timeoutMs, &code);
        const double elapsed = SecondsSince(start);
        return hr == S_OK && code == EC_COMPLETE ? elapsed : -2;
    }

    REFERENCE_TIME Position() const {
        LONGLONG position = -1;
        EXPECT_EQ(seeking->GetCurrentPosition(&position), S_OK);
        return position;
    }
    HRESULT Seek(REFERENCE_TIME to) const {
        return seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
};

// In place, passes each sample on with its times mapped by `restamp` (start, end, bytes).
class CRestampFilter : public CTransInPlaceFilter {
  public:
    using Restamp = std::function<void(REFERENCE_TIME* start, REFERENCE_TIME* end, LONG bytes)>;

    static IBaseFilter* Create(Restamp restamp) {
        HRESULT hr = S_OK;
        auto* filter = new CRestampFilter(std::move(restamp), &hr);
        filter->NonDelegatingAddRef();
        return filter;
    }

    HRESULT CheckInputType(const CMediaType* mt) override {
        return *mt->Type() == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Transform(IMediaSample* sample) override {
        REFERENCE_TIME start = 0, end = 0;
        if (sample->GetTime(&start, &end) != S_OK) return S_OK;
        m_restamp(&start, &end, sample->GetActualDataLength());
        return sample->SetTime(&start, &end);
    }

  private:
    CRestampFilter(Restamp restamp, HRESULT* hr)
        : CTransInPlaceFilter("CRestampFilter", nullptr, GUID_NULL, hr, false), m_restamp(std::move(restamp)) {}

    Restamp m_restamp;
};

}  // namespace playback
