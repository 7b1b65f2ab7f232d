#include "engine/filters/WavWriterFilter.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/base/Debug.h"
#include "platform/filtergraph/Stream.h"

namespace {

// A WAVEFORMATEX with the most extra bytes its 16-bit size field can announce; a longer block
// is not a wave format and would overflow the header's 32-bit sizes.
constexpr ULONG kMaxFormatLength = 18 + 0xFFFF;

// The output offers and takes only the WAVE byte stream, never the upstream's audio types.
class CWavWriterOutputPin : public CTransformOutputPin {
  public:
    CWavWriterOutputPin(CTransformFilter* filter, HRESULT* result)
        : CTransformOutputPin("WAV writer output", filter, result, u"Out") {}

    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (!mt) return E_POINTER;
        // S_FALSE is a success code, so a caller has to compare with S_OK to notice a refusal.
        return *mt->Type() == MEDIATYPE_Stream && *mt->Subtype() == MEDIASUBTYPE_WAVE ? S_OK : S_FALSE;
    }

    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override {
        if (!types) return E_POINTER;
        *types = new CEnumMediaTypes(this, nullptr);
        return S_OK;
    }
};

}  // namespace

CWavWriterFilter* CWavWriterFilter::CreateInstance(IUnknown* outer, HRESULT* result) {
    HRESULT hr = S_OK;
    CWavWriterFilter* filter = nullptr;
    try {
        filter = new CWavWriterFilter(outer, &hr);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    // The constructor reports a failed pin through hr, not by throwing, so a filter object can
    // exist and still be unusable.
    if (filter && FAILED(hr)) {
        delete filter;
        filter = nullptr;
    }
    if (result) *result = hr;
    return filter;
}

CWavWriterFilter::CWavWriterFilter(IUnknown* outer, HRESULT* result)
    : CTransformFilter("", outer, CLSID_WavWriterFilter) {
    m_pOutput = new CWavWriterOutputPin(this, result);
    // The input pin is attempted only if the output pin succeeded, so the first failure stays in
    // *result.
    if (SUCCEEDED(*result)) m_pInput = new CTransformInputPin("WAV writer input", this, result, u"In");
}

CWavWriterFilter::~CWavWriterFilter() = default;

HRESULT CWavWriterFilter::CheckInputType(const CMediaType* mt) {
    // With the upper limit the longest block is 18 + 65535 = 65553 bytes, which keeps the header's
    // room at 65581 bytes or less. The null check matters later, because StartStreaming copies
    // from this pointer.
    if (!mt || *mt->FormatType() != FORMAT_WaveFormatEx || !mt->Format() || mt->FormatLength() < 16 ||
        mt->FormatLength() > kMaxFormatLength)
        return S_FALSE;
    return S_OK;
}

// The output is always the byte stream, so only the input decides.
HRESULT CWavWriterFilter::CheckTransform(const CMediaType* in, const CMediaType*) { return CheckInputType(in); }

HRESULT CWavWriterFilter::GetMediaType(int position, CMediaType* mt) {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    if (!mt) return E_POINTER;
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Stream);
    mt->SetSubtype(&MEDIASUBTYPE_WAVE);
    return S_OK;
}

HRESULT CWavWriterFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!InputPin() || !InputPin()->IsConnected()) return E_UNEXPECTED;
    if (!allocator || !request) return E_POINTER;
    CComPtr<IMemAllocator> upstream;
    HRESULT hr = InputPin()->GetAllocator(&upstream);
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES props{};
    hr = upstream->GetProperties(&props);
    if (FAILED(hr)) return hr;
    request->cBuffers = 1;
    request->cbAlign = 1;
    // Transform copies one input sample into one output sample, so the output buffer must be as
    // large as the upstream one; a longer sample would end the recording.
    request->cbBuffer = props.cbBuffer;
    ALLOCATOR_PROPERTIES actual{};
    hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may succeed and still grant less than was asked, so the actual values decide.
    if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer) return E_FAIL;
    return S_OK;
}

HRESULT CWavWriterFilter::StartStreaming() {
    const CMediaType& mt = InputPin()->MediaType();
    try {
        m_format.assign(mt.Format(), mt.Format() + mt.FormatLength());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    m_counter.Start(static_cast<DWORD>(m_format.size()) + 28);
    m_ended = false;
    m_writeFailure = S_OK;
    return S_OK;
}

HRESULT CWavWriterFilter::StopStreaming() {
    if (!OutputPin() || !OutputPin()->IsConnected()) return E_FAIL;
    CComPtr<IStream> stream;
    HRESULT hr = OutputPin()->GetConnected()->QueryInterface(IID_PPV_ARGS(&stream));
    if (FAILED(hr)) return hr;
    std::vector<BYTE> header;
    try {
        header = MakeWavHeader(m_format, m_counter.DataCount());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    hr = stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    hr = stream->Write(header.data(), static_cast<ULONG>(header.size()), &written);
    if (FAILED(hr)) return hr;
    if (written != header.size()) return STG_E_WRITEFAULT;
    // Bytes past the counted audio (the part of a delivery that failed halfway) would
    // contradict the header.
    const ULONGLONG length = static_cast<ULONGLONG>(m_counter.HeaderSize()) + m_counter.DataCount();
    ULARGE_INTEGER end{};
    hr = stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_END, &end);
    if (SUCCEEDED(hr) && end.QuadPart > length) hr = stream->SetSize(ULARGE_INTEGER{length});
    return hr;
}

// Hands its argument back so that callers can return it directly. Only the first call in a run
// raises the event.
HRESULT CWavWriterFilter::EndRecording(HRESULT failure) {
    if (!m_ended) {
        m_ended = true;
        // The graph treats this like the end of the stream, so it is stopped and the header
        // is written with the bytes counted so far.
        NotifyEvent(EC_ERRORABORT, failure, 0);
    }
    return failure;
}

HRESULT CWavWriterFilter::Transform(IMediaSample* in, IMediaSample* out) {
    if (!in || !out) return E_POINTER;
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    HRESULT hr = in->GetPointer(&source);
    if (SUCCEEDED(hr)) hr = out->GetPointer(&target);
    if (FAILED(hr)) return hr;
    const LONG length = in->GetActualDataLength();
    // Checked before Place, so an oversized sample never moves the count.
    if (length < 0 || length > out->GetSize()) return EndRecording(VFW_E_BUFFER_OVERFLOW);
    ULONGLONG start = 0;
    // Place advances the count before anything is copied or delivered; Receive puts it back if a
    // later step fails. With 44 bytes of header room, the audio can reach 4294967251 bytes.
    if (!m_counter.Place(static_cast<ULONG>(length), &start)) return EndRecording(E_FAIL);
    if (length > 0) std::memcpy(target, source, static_cast<std::size_t>(length));
    hr = out->SetActualDataLength(length);
    if (FAILED(hr)) return hr;
    // The output stays the byte stream it was connected as.
    out->SetMediaType(nullptr);
    // The times are byte positions, not 100-ns units. With 44 bytes of header room, a first sample
    // of 4096 bytes is stamped 44 to 4140 and the next one starts at 4140.
    REFERENCE_TIME begin = static_cast<REFERENCE_TIME>(start);
    REFERENCE_TIME end = begin + length;
    return out->SetTime(&begin, &end);
}

HRESULT CWavWriterFilter::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    if (m_ended) return E_FAIL;
    AM_MEDIA_TYPE* changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        // The header's room was sized from the format the run started with.
        const bool same = changed->formattype == FORMAT_WaveFormatEx && changed->pbFormat &&
                          changed->cbFormat == m_format.size() &&
                          std::memcmp(changed->pbFormat, m_format.data(), m_format.size()) == 0;
        DeleteMediaType(changed);
        if (!same) return EndRecording(VFW_E_TYPE_NOT_ACCEPTED);
    }
    const DWORD counted = m_counter.DataCount();
    IMediaSample* output = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &output);
    if (FAILED(hr)) return hr;
    hr = Transform(sample, output);
    if (hr == S_OK) {
        hr = OutputPin()->Deliver(output);
        // A stopping writer refuses samples in passing; any other refusal is a failed write.
        if (FAILED(hr) && hr != VFW_E_WRONG_STATE && hr != VFW_E_NOT_COMMITTED) EndWriting(hr);
    } else if (hr == S_FALSE) {
        hr = S_OK;
    }
    output->Release();
    if (hr != S_OK) m_counter.SetDataCount(counted);
    return hr;
}

void CWavWriterFilter::EndWriting(HRESULT failure) {
    m_ended = true;
    m_writeFailure = failure;
    char text[160];
    std::snprintf(text, sizeof text,
                  "Tempodeck: WAV Dest: the file could not be written (0x%08X); the recording ends here.\n",
                  static_cast<unsigned>(failure));
    OutputDebugStringA(text);
    // The writer's branch ends as at the end of the stream; a renderer beside it plays on.
    OutputPin()->DeliverEndOfStream();
}

HRESULT CWavWriterFilter::TakeWriteFailure() { return m_writeFailure.exchange(S_OK); }
