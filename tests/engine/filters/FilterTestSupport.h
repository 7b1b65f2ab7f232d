#pragma once
// A push source, a recording sink and the chain source -> filter -> sink for the tests of one
// transform filter, plus samples of a private allocator for calling a filter's Transform
// directly. A chain is paced by a clock, as a playing deck is, and everything then runs on
// the test's thread; an unclocked chain (a render to a file) may deliver on a thread of the
// filter's own, so its tests wait for the end of the stream before they look.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

#include "platform/com/SimpleObject.h"
#include "platform/filtergraph/Streams.h"

namespace filtertest {

constexpr REFERENCE_TIME kSecond = 10'000'000;

class SourcePin : public CBaseOutputPin {
  public:
    SourcePin(CBaseFilter* filter, CCritSec* lock, HRESULT* hr, const CMediaType& type, LONG count, LONG size)
        : CBaseOutputPin("test source pin", filter, lock, hr, u"Out"), m_type(type), m_count(count), m_size(size) {}

    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt == m_type ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        return mt->Set(m_type);
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        request->cBuffers = m_count;
        request->cbBuffer = m_size;
        request->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }

  private:
    CMediaType m_type;
    LONG m_count;
    LONG m_size;
};

class SourceFilter : public CBaseFilter {
  public:
    SourceFilter(const CMediaType& type, LONG count, LONG size)
        : CBaseFilter("test source", nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock, &m_hr, type, count, size) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    SourcePin& Pin() { return m_pin; }

  private:
    CCritSec m_lock;
    HRESULT m_hr = S_OK;
    SourcePin m_pin;
};

struct Received {
    std::vector<std::int16_t> data;
    std::vector<BYTE> bytes;
    LONG size = 0;  // the buffer's size, for checks that nothing overran it
    HRESULT timeResult = S_OK;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT mediaTimeResult = S_OK;
    LONGLONG mediaStart = 0;
    LONGLONG mediaStop = 0;
    int endOfStreamsBefore = 0;
};

// The steady clock, as a renderer's clock would pace a playing graph.
class TestClock : public CSimpleObject<IReferenceClock> {
  public:
    HRESULT GetTime(REFERENCE_TIME* time) override {
        if (!time) return E_POINTER;
        *time = std::chrono::duration_cast<std::chrono::duration<REFERENCE_TIME, std::ratio<1, 10'000'000>>>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
        return S_OK;
    }

  private:
    ~TestClock() override = default;
};

enum class Pacing { Clocked, Unclocked };

// Gives the filters one clock, as a playing graph's renderer does.
inline void PaceByClock(std::initializer_list<CBaseFilter*> filters) {
    auto* clock = new TestClock;
    for (CBaseFilter* f : filters) f->SetSyncSource(clock);
    clock->Release();
}

class SinkPin : public CBaseInputPin {
  public:
    SinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* hr)
        : CBaseInputPin("test sink pin", filter, lock, hr, u"In") {}

    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt->Type() == MEDIATYPE_Audio ? S_OK : S_FALSE; }
    HRESULT Receive(IMediaSample* sample) override {
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK) return hr;
        Received r;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        const LONG length = sample->GetActualDataLength();
        r.bytes.assign(p, p + std::max<LONG>(length, 0));
        r.data.resize(r.bytes.size() / 2);
        if (!r.data.empty()) std::memcpy(r.data.data(), p, r.data.size() * 2);
        r.size = sample->GetSize();
        r.timeResult = sample->GetTime(&r.start, &r.stop);
        r.mediaTimeResult = sample->GetMediaTime(&r.mediaStart, &r.mediaStop);
        r.endOfStreamsBefore = endOfStreams;
        samples.push_back(std::move(r));
        return S_OK;
    }
    HRESULT EndOfStream() override {
        HRESULT hr = CBaseInputPin::EndOfStream();
        if (hr == S_OK) ++endOfStreams;
        return hr;
    }

    // Written by the delivering thread; read once an end of stream has been counted (or the
    // chain has stopped, which joins that thread).
    std::vector<Received> samples;
    std::atomic<int> endOfStreams{0};
};

class SinkFilter : public CBaseFilter {
  public:
    SinkFilter() : CBaseFilter("test sink", nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock, &m_hr) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    SinkPin& Pin() { return m_pin; }

  private:
    CCritSec m_lock;
    HRESULT m_hr = S_OK;
    SinkPin m_pin;
};

// Source -> filter -> sink, connected; torn down in the destructor. The filter is held by its
// IBaseFilter for the chain's life.
class Chain {
  public:
    Chain(CBaseFilter* filter, const CMediaType& type, LONG count, LONG size, Pacing pacing = Pacing::Clocked)
        : m_filter(filter), m_format(*reinterpret_cast<const WAVEFORMATEX*>(type.Format())) {
        source = new SourceFilter(type, count, size);
        sink = new SinkFilter();
        m_refs[0] = static_cast<IBaseFilter*>(filter);
        m_refs[1] = static_cast<IBaseFilter*>(source);
        m_refs[2] = static_cast<IBaseFilter*>(sink);
        connected = source->Pin().Connect(filter->GetPin(0), nullptr) == S_OK &&
                    filter->GetPin(1)->Connect(&sink->Pin(), nullptr) == S_OK;
        if (pacing == Pacing::Clocked) PaceByClock({source, filter, sink});
    }
    ~Chain() {
        Stop();
        for (IPin* pin : {static_cast<IPin*>(&source->Pin()), static_cast<IPin*>(m_filter->GetPin(0)),
                          static_cast<IPin*>(m_filter->GetPin(1)), static_cast<IPin*>(&sink->Pin())})
            pin->Disconnect();
    }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    HRESULT Run() {
        HRESULT hr = sink->Run(0);
        if (SUCCEEDED(hr)) hr = m_filter->Run(0);
        if (SUCCEEDED(hr)) hr = source->Run(0);
        return hr;
    }
    void Stop() {
        source->Stop();
        m_filter->Stop();
        sink->Stop();
    }

    // One buffer of interleaved frames; times (start, stop) unless start is negative.
    HRESULT PushBuffer(const std::int16_t* pcm, std::size_t frames, REFERENCE_TIME start = -1, REFERENCE_TIME stop = -1,
                       const LONGLONG* mediaStart = nullptr, const LONGLONG* mediaStop = nullptr) {
        CComPtr<IMediaSample> sample;
        HRESULT hr = source->Pin().GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        const std::size_t bytes = frames * m_format.nBlockAlign;
        if (bytes > static_cast<std::size_t>(sample->GetSize())) return E_INVALIDARG;
        if (bytes) std::memcpy(p, pcm, bytes);
        sample->SetActualDataLength(static_cast<LONG>(bytes));
        if (start >= 0) sample->SetTime(&start, &stop);
        if (mediaStart) sample->SetMediaTime(const_cast<LONGLONG*>(mediaStart), const_cast<LONGLONG*>(mediaStop));
        return source->Pin().Deliver(sample);
    }
    HRESULT EndOfStream() { return source->Pin().DeliverEndOfStream(); }
    // True once the sink has counted `count` ends of stream (within a generous time).
    bool WaitForEndOfStream(int count = 1) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sink->Pin().endOfStreams < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    HRESULT Flush() {
        HRESULT hr = source->Pin().DeliverBeginFlush();
        if (SUCCEEDED(hr)) hr = source->Pin().DeliverEndFlush();
        return hr;
    }

    // What the sink received from sample `from` on, interleaved.
    std::vector<std::int16_t> Output(std::size_t from = 0) const {
        std::vector<std::int16_t> all;
        const auto& s = sink->Pin().samples;
        for (std::size_t i = from; i < s.size(); ++i) all.insert(all.end(), s[i].data.begin(), s[i].data.end());
        return all;
    }
    std::vector<Received>& Samples() { return sink->Pin().samples; }

    SourceFilter* source = nullptr;
    SinkFilter* sink = nullptr;
    bool connected = false;

  private:
    CBaseFilter* m_filter;
    WAVEFORMATEX m_format;
    CComPtr<IBaseFilter> m_refs[3];
};

// Samples of a private allocator, of any size, for a filter's Transform called directly.
class Samples {
  public:
    Samples(LONG count, LONG size) {
        HRESULT hr = S_OK;
        m_allocator = new CMemAllocator("test samples", nullptr, &hr);
        ALLOCATOR_PROPERTIES request{count, size, 1, 0}, actual{};
        m_allocator->SetProperties(&request, &actual);
        m_allocator->Commit();
    }
    ~Samples() { m_allocator->Decommit(); }
    // A buffer holding `pcm` (or empty); null when none is free.
    CComPtr<IMediaSample> Get(const std::vector<std::int16_t>& pcm = {}) {
        CComPtr<IMediaSample> sample;
        if (m_allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT) != S_OK) return nullptr;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        const std::size_t bytes = std::min<std::size_t>(pcm.size() * 2, sample->GetSize());
        if (bytes) std::memcpy(p, pcm.data(), bytes);
        sample->SetActualDataLength(static_cast<LONG>(bytes));
        return sample;
    }

  private:
    CComPtr<IMemAllocator> m_allocator;
};

// A PCM type with its format block changed by `edit`.
template <class Edit>
CMediaType EditedPcm(DWORD rate, WORD channels, WORD bits, Edit edit) {
    CMediaType mt = MakePcmMediaType(rate, channels, bits);
    edit(mt, *reinterpret_cast<WAVEFORMATEX*>(mt.Format()));
    return mt;
}

}  // namespace filtertest
