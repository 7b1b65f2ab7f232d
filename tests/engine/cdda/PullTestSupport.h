#pragma once
// Test parts for the pull-source framework: an in-memory byte stream with a latch and fault
// injection, a plain media sample whose buffer can sit off alignment, and a downstream filter
// whose input pin may or may not ask for IAsyncReader.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/cdda/AsyncSourceFilter.h"
#include "platform/com/SimpleObject.h"

// Byte i of the test stream.
inline BYTE StreamByte(LONGLONG i) { return static_cast<BYTE>((i * 7 + (i >> 8) * 13) & 0xFF); }

class MemoryStream : public CAsyncSourceStream {
  public:
    MemoryStream(LONGLONG size, DWORD alignment) : m_size(size), m_alignment(alignment) {}

    // Reads entering the stream wait until the latch opens.
    void CloseLatch() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_latched = true;
    }
    void OpenLatch() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_latched = false;
        m_changed.notify_all();
    }
    // True once `count` reads have entered Read (they may be waiting on the latch).
    bool WaitForReadsEntered(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_entered >= count; });
    }
    int ReadsEntered() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entered;
    }

    // Faults, each for the read that starts at `position`.
    void ShortReadAt(LONGLONG position) { m_shortAt = position; }
    void FailReadAt(LONGLONG position) { m_failAt = position; }
    void DiscontinuityAt(LONGLONG position) { m_discontinuityAt = position; }

    HRESULT SetPointer(LONGLONG position) override {
        if (position < 0 || position > m_size) return S_FALSE;
        m_position = position;
        return S_OK;
    }
    HRESULT Read(BYTE* buffer, DWORD bytesToRead, BOOL, DWORD* bytesRead) override {
        CAutoLock lock(&m_lock);  // taken again inside the queue's hold, as a real source does
        {
            std::unique_lock<std::mutex> guard(m_mutex);
            ++m_entered;
            m_changed.notify_all();
            m_changed.wait(guard, [&] { return !m_latched; });
        }
        LONGLONG start = m_position;
        if (start == m_failAt) return E_FAIL;
        LONGLONG n = std::min<LONGLONG>(bytesToRead, m_size - start);
        if (start == m_shortAt) n /= 2;
        for (LONGLONG i = 0; i < n; ++i) buffer[i] = StreamByte(start + i);
        m_position += n;
        *bytesRead = static_cast<DWORD>(n);
        return start == m_discontinuityAt ? OLE_S_FIRST : S_OK;
    }
    LONGLONG Size(LONGLONG* available) override {
        if (available) *available = m_size;
        return m_size;
    }
    DWORD Alignment() override { return m_alignment; }
    void Lock() override { m_lock.Lock(); }
    void Unlock() override { m_lock.Unlock(); }

  private:
    const LONGLONG m_size;
    const DWORD m_alignment;
    CCritSec m_lock;
    LONGLONG m_position = 0;
    LONGLONG m_shortAt = -1;
    LONGLONG m_failAt = -1;
    LONGLONG m_discontinuityAt = -1;
    // Guards the latch and the count; never held across the stream lock's waits.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_latched = false;
    int m_entered = 0;
};

// A media sample over its own buffer, `offset` bytes past an address aligned to 4,096.
class TestSample : public IMediaSample {
  public:
    explicit TestSample(LONG size, LONG offset = 0) : m_storage(static_cast<std::size_t>(size + offset + 4096), 0xEE) {
        auto base = reinterpret_cast<std::uintptr_t>(m_storage.data());
        m_buffer = m_storage.data() + ((4096 - base % 4096) % 4096) + offset;
        m_size = size;
    }
    virtual ~TestSample() = default;

    void SetBytes(LONGLONG position, LONGLONG length) {
        REFERENCE_TIME start = position * 10000000;
        REFERENCE_TIME stop = (position + length) * 10000000;
        SetTime(&start, &stop);
    }
    BYTE* Buffer() const { return m_buffer; }
    REFERENCE_TIME Start() const { return m_start; }
    REFERENCE_TIME Stop() const { return m_stop; }
    bool Discontinuity() const { return m_discontinuity; }
    LONG Actual() const { return m_actual; }
    LONG Refs() const { return m_ref; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override { return AnswerInterfaces<IMediaSample>(this, riid, ppv); }
    ULONG AddRef() override { return static_cast<ULONG>(++m_ref); }
    ULONG Release() override { return static_cast<ULONG>(--m_ref); }  // owned by the test
    HRESULT GetPointer(BYTE** buffer) override {
        *buffer = m_buffer;
        return S_OK;
    }
    LONG GetSize() override { return m_size; }
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
        if (!m_hasTime) return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = m_start;
        *end = m_stop;
        return S_OK;
    }
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
        m_hasTime = start != nullptr;
        if (start) m_start = *start;
        if (end) m_stop = *end;
        return S_OK;
    }
    HRESULT IsSyncPoint() override { return S_FALSE; }
    HRESULT SetSyncPoint(BOOL) override { return S_OK; }
    HRESULT IsPreroll() override { return S_FALSE; }
    HRESULT SetPreroll(BOOL) override { return S_OK; }
    LONG GetActualDataLength() override { return m_actual; }
    HRESULT SetActualDataLength(LONG length) override {
        if (length > m_size) return VFW_E_BUFFER_OVERFLOW;
        m_actual = length;
        return S_OK;
    }
    HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override {
        *mt = nullptr;
        return S_FALSE;
    }
    HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
    HRESULT SetDiscontinuity(BOOL discontinuity) override {
        m_discontinuity = discontinuity != FALSE;
        return S_OK;
    }
    HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
    HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

  private:
    std::vector<BYTE> m_storage;
    BYTE* m_buffer;
    LONG m_size;
    bool m_hasTime = false;
    REFERENCE_TIME m_start = 0;
    REFERENCE_TIME m_stop = 0;
    bool m_discontinuity = false;
    LONG m_actual = -1;
    std::atomic<LONG> m_ref{1};
};

// The framework's filter over a test stream, with the offered type settable.
class TestAsyncSource : public CAsyncSourceFilter {
  public:
    explicit TestAsyncSource(CAsyncSourceStream* stream, HRESULT* hr)
        : CAsyncSourceFilter("test async source", nullptr, stream, hr, GUID_NULL) {}
    void Offer(const GUID& major, const GUID& subtype) {
        CAutoLock lock(&m_csFilter);
        CMediaType mt;
        mt.SetType(&major);
        mt.SetSubtype(&subtype);
        SetLoadedMediaType(mt);
    }
    IPin* Output() { return GetPin(0); }
};

// A downstream pin for connection tests: takes byte streams and, when told to, asks the
// connecting pin for IAsyncReader as a parser does.
class TestPullPin : public CBasePin {
  public:
    TestPullPin(CBaseFilter* filter, CCritSec* lock, bool asksForReader)
        : CBasePin("test pull pin", filter, lock, nullptr, u"In", PINDIR_INPUT), m_asks(asksForReader) {}

    HRESULT CheckMediaType(const CMediaType* mt) override { return mt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE; }
    HRESULT CheckConnect(IPin* pin) override {
        HRESULT hr = CBasePin::CheckConnect(pin);
        if (FAILED(hr) || !m_asks) return hr;
        return pin->QueryInterface(IID_PPV_ARGS(&reader));
    }
    HRESULT BreakConnect() override {
        reader.Release();
        return S_OK;
    }
    HRESULT EndOfStream() override { return S_OK; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

    CComPtr<IAsyncReader> reader;

  private:
    bool m_asks;
};

class TestPullFilter : public CBaseFilter {
  public:
    explicit TestPullFilter(bool asksForReader)
        : CBaseFilter("test pull filter", nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock, asksForReader) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    TestPullPin* Input() { return &m_pin; }

  private:
    CCritSec m_lock;
    TestPullPin m_pin;
};
