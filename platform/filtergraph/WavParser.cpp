// The WAVE byte-stream parser: pulls a RIFF/WAVE byte stream from an IAsyncReader and pushes
// its PCM data, timed from the format, through an output pin that can seek.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/filtergraph/Builtins.h"
#include "platform/filtergraph/Source.h"

namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;

DWORD ReadLe32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }

class CWavParser;

class CWavParserInputPin : public CBasePin {
  public:
    CWavParserInputPin(CWavParser* parser, CCritSec* lock, HRESULT* result);
    // A WAVE byte stream (or a stream of unstated subtype).
    HRESULT CheckMediaType(const CMediaType* mt) override;
    // The upstream pin must pull: IAsyncReader (VFW_E_NO_TRANSPORT otherwise).
    HRESULT CheckConnect(IPin* pin) override;
    // Reads and checks the header; a stream that is not PCM WAVE is refused.
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT EndOfStream() override { return S_OK; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

  private:
    CWavParser* m_parser;
};

class CWavParserOutputPin : public CSourceStream {
  public:
    CWavParserOutputPin(CWavParser* parser, CCritSec* lock, HRESULT* result);
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    // Streaming thread: reads the next block of whole frames.
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnSeek(REFERENCE_TIME position) override;
    HRESULT GetStreamDuration(REFERENCE_TIME* duration) override;

  private:
    CWavParser* m_parser;
    // Streaming thread only (OnSeek runs while it does not).
    LONGLONG m_next = 0;          // byte offset into the data chunk
    LONGLONG m_segmentFrame = 0;  // frame the current segment starts at
};

class CWavParser : public CBaseFilter {
  public:
    explicit CWavParser(IUnknown* outer) : CBaseFilter("CWavParser", outer, &m_lock, CLSID_WavParser) {
        HRESULT hr = S_OK;
        m_input = new CWavParserInputPin(this, &m_lock, &hr);
        m_output = new CWavParserOutputPin(this, &m_lock, &hr);
    }
    ~CWavParser() override {
        delete m_output;
        delete m_input;
        if (m_reader) m_reader->Release();
    }

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override { return n == 0 ? static_cast<CBasePin*>(m_input) : n == 1 ? m_output : nullptr; }

    // Under the filter lock, while connecting.
    HRESULT Parse(IAsyncReader* reader) {
        BYTE riff[12];
        if (reader->SyncRead(0, 12, riff) != S_OK || std::memcmp(riff, "RIFF", 4) != 0 ||
            std::memcmp(riff + 8, "WAVE", 4) != 0)
            return VFW_E_INVALID_FILE_FORMAT;
        LONGLONG total = 0, available = 0;
        if (FAILED(reader->Length(&total, &available))) return VFW_E_INVALID_FILE_FORMAT;
        LONGLONG position = 12;
        bool haveFormat = false;
        WAVEFORMATEX wfx{};
        while (position + 8 <= total) {
            BYTE chunk[8];
            if (reader->SyncRead(position, 8, chunk) != S_OK) break;
            const LONGLONG size = ReadLe32(chunk + 4);
            if (std::memcmp(chunk, "fmt ", 4) == 0) {
                if (size < 16) return VFW_E_INVALID_FILE_FORMAT;
                BYTE format[18] = {};
                const LONG wanted = static_cast<LONG>(std::min<LONGLONG>(size, 18));
                if (reader->SyncRead(position + 8, wanted, format) != S_OK) return VFW_E_INVALID_FILE_FORMAT;
                std::memcpy(&wfx, format, sizeof wfx);
                wfx.cbSize = 0;
                haveFormat = true;
            } else if (std::memcmp(chunk, "data", 4) == 0) {
                if (!haveFormat) return VFW_E_INVALID_FILE_FORMAT;
                m_dataStart = position + 8;
                // A length beyond the stream (a header written before the end was known) is cut.
                m_dataLength = std::min(size, total - m_dataStart);
                break;
            }
            position += 8 + size + (size & 1);
        }
        if (!haveFormat || m_dataStart == 0) return VFW_E_INVALID_FILE_FORMAT;
        if (wfx.wFormatTag != WAVE_FORMAT_PCM || wfx.nChannels == 0 || wfx.nSamplesPerSec == 0 ||
            wfx.nBlockAlign == 0 || wfx.wBitsPerSample == 0)
            return VFW_E_INVALID_FILE_FORMAT;
        // A frame holds each channel's sample whole, or every filter after this one reads past
        // its buffers; bytes per second must fit the header's 32-bit field.
        const DWORD sampleBytes = (wfx.wBitsPerSample + 7u) / 8u;
        if (wfx.nBlockAlign != wfx.nChannels * sampleBytes ||
            static_cast<std::uint64_t>(wfx.nSamplesPerSec) * wfx.nBlockAlign > 0xFFFFFFFFu)
            return VFW_E_INVALID_FILE_FORMAT;
        wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
        m_format = wfx;
        m_dataLength -= m_dataLength % wfx.nBlockAlign;
        m_type = MakePcmMediaType(wfx.nSamplesPerSec, wfx.nChannels, wfx.wBitsPerSample);
        m_type.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
        reader->AddRef();
        if (m_reader) m_reader->Release();
        m_reader = reader;
        return S_OK;
    }

    void Forget() {
        if (m_reader) m_reader->Release();
        m_reader = nullptr;
        m_type.InitMediaType();
        m_dataStart = m_dataLength = 0;
    }

    // Set while connected; read by the streaming thread, which runs only then.
    IAsyncReader* m_reader = nullptr;
    CMediaType m_type;
    WAVEFORMATEX m_format{};
    LONGLONG m_dataStart = 0;
    LONGLONG m_dataLength = 0;

  private:
    // Filter lock: first in the parser's lock order; the seek lock of the output follows.
    CCritSec m_lock;
    CWavParserInputPin* m_input = nullptr;
    CWavParserOutputPin* m_output = nullptr;
};

CWavParserInputPin::CWavParserInputPin(CWavParser* parser, CCritSec* lock, HRESULT* result)
    : CBasePin("Wave parser input", parser, lock, result, u"input pin", PINDIR_INPUT), m_parser(parser) {}

HRESULT CWavParserInputPin::CheckMediaType(const CMediaType* mt) {
    if (*mt->Type() != MEDIATYPE_Stream) return S_FALSE;
    return *mt->Subtype() == MEDIASUBTYPE_WAVE || *mt->Subtype() == GUID_NULL ? S_OK : S_FALSE;
}

HRESULT CWavParserInputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    CComPtr<IAsyncReader> reader;
    if (FAILED(pin->QueryInterface(IID_PPV_ARGS(&reader))) || !reader) return VFW_E_NO_TRANSPORT;
    return S_OK;
}

HRESULT CWavParserInputPin::CompleteConnect(IPin* receivePin) {
    CComPtr<IAsyncReader> reader;
    if (FAILED(receivePin->QueryInterface(IID_PPV_ARGS(&reader))) || !reader) return VFW_E_NO_TRANSPORT;
    return m_parser->Parse(reader);
}

HRESULT CWavParserInputPin::BreakConnect() {
    m_parser->Forget();
    return S_OK;
}

CWavParserOutputPin::CWavParserOutputPin(CWavParser* parser, CCritSec* lock, HRESULT* result)
    : CSourceStream("Wave parser output", result, parser, lock, u"output"), m_parser(parser) {}

HRESULT CWavParserOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0 || !m_parser->m_reader) return VFW_S_NO_MORE_ITEMS;
    *mt = m_parser->m_type;
    return S_OK;
}

HRESULT CWavParserOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    const WAVEFORMATEX& wfx = m_parser->m_format;
    if (wfx.nBlockAlign == 0) return VFW_E_NOT_CONNECTED;
    // About a tenth of a second per buffer, four buffers.
    // Parse keeps rate x block alignment within 32 bits, so a tenth of it fits a LONG.
    const LONGLONG bytes = std::max<LONGLONG>(wfx.nSamplesPerSec / 10, 256) * wfx.nBlockAlign;
    request->cBuffers = std::max<LONG>(request->cBuffers, 4);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, static_cast<LONG>(bytes));
    if (request->cbAlign <= 0) request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cBuffers >= request->cBuffers && actual.cbBuffer >= request->cbBuffer ? S_OK : E_FAIL;
}

HRESULT CWavParserOutputPin::FillBuffer(IMediaSample* sample) {
    const WAVEFORMATEX& wfx = m_parser->m_format;
    IAsyncReader* reader = m_parser->m_reader;
    if (!reader || wfx.nBlockAlign == 0) return VFW_E_NOT_CONNECTED;
    const LONGLONG remaining = m_parser->m_dataLength - m_next;
    if (remaining <= 0) return S_FALSE;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    LONG length = sample->GetSize() - sample->GetSize() % wfx.nBlockAlign;
    if (length > remaining) length = static_cast<LONG>(remaining);
    if (length <= 0) return E_UNEXPECTED;
    HRESULT hr = reader->SyncRead(m_parser->m_dataStart + m_next, length, buffer);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) return S_FALSE;
    const LONGLONG frame = m_next / wfx.nBlockAlign - m_segmentFrame;
    const LONGLONG frames = length / wfx.nBlockAlign;
    REFERENCE_TIME start = frame * kUnitsPerSecond / wfx.nSamplesPerSec;
    REFERENCE_TIME end = (frame + frames) * kUnitsPerSecond / wfx.nSamplesPerSec;
    sample->SetTime(&start, &end);
    sample->SetActualDataLength(length);
    sample->SetSyncPoint(TRUE);
    m_next += length;
    return S_OK;
}

HRESULT CWavParserOutputPin::OnSeek(REFERENCE_TIME position) {
    const WAVEFORMATEX& wfx = m_parser->m_format;
    if (wfx.nBlockAlign == 0) return VFW_E_NOT_CONNECTED;
    LONGLONG frame = position * wfx.nSamplesPerSec / kUnitsPerSecond;
    const LONGLONG lastFrame = m_parser->m_dataLength / wfx.nBlockAlign;
    if (frame > lastFrame) frame = lastFrame;
    m_next = frame * wfx.nBlockAlign;
    m_segmentFrame = frame;
    return S_OK;
}

HRESULT CWavParserOutputPin::GetStreamDuration(REFERENCE_TIME* duration) {
    const WAVEFORMATEX& wfx = m_parser->m_format;
    if (wfx.nBlockAlign == 0 || wfx.nSamplesPerSec == 0) return VFW_E_NOT_CONNECTED;
    *duration = m_parser->m_dataLength / wfx.nBlockAlign * kUnitsPerSecond / wfx.nSamplesPerSec;
    return S_OK;
}

}  // namespace

HRESULT CreateWavParser(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* parser = new CWavParser(outer);
    parser->NonDelegatingAddRef();
    HRESULT hr = parser->NonDelegatingQueryInterface(riid, ppv);
    parser->NonDelegatingRelease();
    return hr;
}
