#include "engine/filters/WavWriterFilter.h"

#include <cstring>
#include <new>

#include "platform/filtergraph/Stream.h"

namespace {

// The output pin offers only the WAVE byte stream, never the upstream's audio types.
class CWavWriterOutputPin : public CTransformOutputPin {
public:
    CWavWriterOutputPin(CTransformFilter* filter, HRESULT* result)
        : CTransformOutputPin("WAV writer output", filter, result, u"Out") {}

    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (!mt) return E_POINTER;
        return *mt->Type() == MEDIATYPE_Stream && *mt->Subtype() == MEDIASUBTYPE_WAVE ? S_OK : S_FALSE;
    }
};

void PutLong(BYTE* at, DWORD value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

}  // namespace

CWavWriterFilter* CWavWriterFilter::CreateInstance(IUnknown* outer, HRESULT* result) {
    HRESULT hr = S_OK;
    CWavWriterFilter* filter = nullptr;
    try {
        filter = new CWavWriterFilter(outer, &hr);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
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
    if (SUCCEEDED(*result)) m_pInput = new CTransformInputPin("WAV writer input", this, result, u"In");
}

CWavWriterFilter::~CWavWriterFilter() = default;

HRESULT CWavWriterFilter::CheckInputType(const CMediaType* mt) {
    if (!mt || *mt->FormatType() != FORMAT_WaveFormatEx || mt->FormatLength() < 16 || !mt->Format()) return S_FALSE;
    return S_OK;
}

HRESULT CWavWriterFilter::CheckTransform(const CMediaType* in, const CMediaType*) {
    HRESULT hr = CheckInputType(in);
    return FAILED(hr) ? hr : S_OK;
}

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
    request->cbBuffer = props.cbBuffer;
    ALLOCATOR_PROPERTIES actual{};
    hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer) return E_FAIL;
    return S_OK;
}

HRESULT CWavWriterFilter::StartStreaming() {
    const CMediaType& mt = InputPin()->MediaType();
    m_format.assign(mt.Format(), mt.Format() + mt.FormatLength());
    m_headerSize = static_cast<DWORD>(m_format.size()) + 28;
    m_dataCount = 0;
    return S_OK;
}

std::vector<BYTE> CWavWriterFilter::MakeHeader(DWORD dataCount) const {
    const std::size_t f = m_format.size();
    std::vector<BYTE> header(f + 28);
    std::memcpy(&header[0], "RIFF", 4);
    PutLong(&header[4], dataCount + m_headerSize - 8);
    std::memcpy(&header[8], "WAVEfmt ", 8);
    PutLong(&header[16], static_cast<DWORD>(f));
    if (f) std::memcpy(&header[20], m_format.data(), f);
    std::memcpy(&header[20 + f], "data", 4);
    PutLong(&header[24 + f], dataCount);
    return header;
}

HRESULT CWavWriterFilter::StopStreaming() {
    if (!OutputPin() || !OutputPin()->IsConnected()) return E_FAIL;
    CComPtr<IStream> stream;
    HRESULT hr = OutputPin()->GetConnected()->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
    if (FAILED(hr)) return hr;
    std::vector<BYTE> header = MakeHeader(m_dataCount);
    hr = stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr)) hr = stream->Write(header.data(), static_cast<ULONG>(header.size()), nullptr);
    return hr;
}

HRESULT CWavWriterFilter::Transform(IMediaSample* in, IMediaSample* out) {
    if (!in || !out) return E_POINTER;
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    if (FAILED(in->GetPointer(&source)) || FAILED(out->GetPointer(&target))) return E_FAIL;
    LONG length = in->GetActualDataLength();
    if (length < 0 || length > out->GetSize()) return E_FAIL;
    std::memcpy(target, source, static_cast<std::size_t>(length));
    HRESULT hr = out->SetActualDataLength(length);
    if (FAILED(hr)) return hr;
    const ULONGLONG start = static_cast<ULONGLONG>(m_headerSize) + m_dataCount;
    if (start + static_cast<ULONGLONG>(length) > 0xFFFFFFFFull) {
        NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        return E_FAIL;
    }
    REFERENCE_TIME begin = static_cast<REFERENCE_TIME>(start);
    REFERENCE_TIME end = begin + length;
    out->SetTime(&begin, &end);
    m_dataCount += static_cast<DWORD>(length);
    return S_OK;
}

HRESULT CWavWriterFilter::Receive(IMediaSample* sample) {
    DWORD counted = m_dataCount;
    HRESULT hr = CTransformFilter::Receive(sample);
    if (hr != S_OK) m_dataCount = counted;
    return hr;
}
