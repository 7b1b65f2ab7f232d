/*
 * Feeds a media file's audio into a filter graph as time-stamped PCM samples. CreateFfmpegSource
 * builds the filter and loads the path into its pin; connecting then settles a format and buffer
 * size, and FillBuffer pulls frames from the decoder one buffer at a time. Loading has to come
 * first, since the pin offers no type until the decoder is open. Connection, seeking and streaming
 * share the decoder, the output format, the segment start and the discontinuity flag, with the
 * decoder lock held around each use.
 */
#include "platform/media/FfmpegSource.h"

#include <algorithm>
#include <mutex>

#include "platform/base/Debug.h"
#include "platform/base/Text.h"
#include "platform/filtergraph/Registration.h"

namespace {

constexpr LONGLONG kUnitsPerSecond = 10'000'000;

// Multiplies before dividing to keep fractions of a second, then rounds down: 4410 frames at 44100
// Hz give 1,000,000 units, or 100 ms. The rate must not be zero.
REFERENCE_TIME FramesToTime(LONGLONG frames, DWORD rate) { return frames * kUnitsPerSecond / rate; }

}  // namespace

CFfmpegStream::CFfmpegStream(HRESULT* result, CFfmpegSource* filter)
    : CSourceStream("CFfmpegStream", result, filter, u"Output") {
    // Rendering to a file, decoding runs beside the stages that follow.
    SetQueuedWhenUnclocked(true);
}

HRESULT CFfmpegStream::Load(const std::string& path) {
    CAutoLock lock(&m_decoderLock);
    HRESULT hr = m_decoder.Open(path);
    if (FAILED(hr)) return hr;
    m_path = path;
    m_format = m_decoder.OutputFormat();
    return S_OK;
}

// The folded format is offered only if it differs from the native one, so some files have a single
// type. Running off the end returns a success code, so callers must compare for it and not just
// test FAILED.
HRESULT CFfmpegStream::GetMediaType(int position, CMediaType* mt) {
    if (!mt) return E_POINTER;
    CAutoLock lock(&m_decoderLock);
    if (!m_decoder.IsOpen()) return VFW_E_NOT_CONNECTED;
    const PcmFormat native = m_decoder.NativeFormat();
    const PcmFormat folded = m_decoder.FoldedFormat();
    PcmFormat format;
    if (position == 0)
        format = native;
    else if (position == 1 && folded != native)
        format = folded;
    else
        return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
    *mt = MakePcmMediaType(format.rate, format.channels, 16);
    return S_OK;
}

HRESULT CFfmpegStream::SetMediaType(const CMediaType* mt) {
    WAVEFORMATEX wave{};
    if (!mt || !mt->GetWaveFormat(&wave)) return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT hr = CSourceStream::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    CAutoLock lock(&m_decoderLock);
    const PcmFormat format{wave.nSamplesPerSec, wave.nChannels};
    hr = m_decoder.SetOutputFormat(format);
    if (FAILED(hr)) return hr;
    // Changed only once the decoder has accepted the format, because buffer sizes and sample times
    // are worked out from it.
    m_format = format;
    // The segment start is an output frame index, so a value counted at the old rate would mean
    // nothing at the new one.
    m_segmentFrame = 0;
    m_discontinuity = true;
    return S_OK;
}

HRESULT CFfmpegStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    LONG bytes = 0;
    {
        CAutoLock lock(&m_decoderLock);
        // At 44100 Hz in stereo this is 4410 frames of 4 bytes, 17640 bytes. Dividing before
        // BlockAlign is applied keeps the size a whole number of frames. The lock ends here, so
        // the allocator is called without it.
        bytes = static_cast<LONG>(m_format.rate * kBufferMs / 1000 * m_format.BlockAlign());
    }
    request->cBuffers = std::max(request->cBuffers, kMinBuffers);
    request->cbBuffer = std::max(request->cbBuffer, bytes);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may grant less than was asked, and too few or too small buffers must fail the
    // connection here.
    if (actual.cBuffers < kMinBuffers || actual.cbBuffer < bytes) return E_FAIL;
    return S_OK;
}

HRESULT CFfmpegStream::FillBuffer(IMediaSample* sample) {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
    CAutoLock lock(&m_decoderLock);
    const DWORD align = m_format.BlockAlign();
    const auto capacity = static_cast<std::size_t>(sample->GetSize()) / align;
    // Taken before Read, so it is the index of this buffer's first frame.
    const LONGLONG first = m_decoder.Position();
    std::size_t frames = 0;
    HRESULT hr = m_decoder.Read(reinterpret_cast<std::int16_t*>(data), capacity, &frames);
    if (hr == S_FALSE) return S_FALSE;
    if (FAILED(hr)) {
        OutputDebugString("Tempodeck: decoding \"" + m_path + "\" failed: " + m_decoder.LastError());
        return hr;
    }
    sample->SetActualDataLength(static_cast<LONG>(frames * align));
    // Stream times count from the segment's start, the last seek's position.
    REFERENCE_TIME start = FramesToTime(first - m_segmentFrame, m_format.rate);
    // Both ends come from absolute frame counts, so rounding does not build up. At 44100 Hz,
    // 1024-frame buffers end at 232199 and 464399; adding rounded lengths would give 464398.
    REFERENCE_TIME end = FramesToTime(first + static_cast<LONGLONG>(frames) - m_segmentFrame, m_format.rate);
    sample->SetTime(&start, &end);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(m_discontinuity ? TRUE : FALSE);
    // Cleared only after a buffer has been filled, so a failed read leaves the mark for the next
    // one.
    m_discontinuity = false;
    return S_OK;
}

HRESULT CFfmpegStream::OnSeek(REFERENCE_TIME position) {
    CAutoLock lock(&m_decoderLock);
    HRESULT hr = m_decoder.Seek(position);
    if (FAILED(hr)) {
        OutputDebugString("Tempodeck: seeking \"" + m_path + "\" failed: " + m_decoder.LastError());
        return hr;
    }
    // Asks the decoder where it now stands instead of converting the requested time, so the next
    // sample starts at zero. A failed seek leaves the old segment in place.
    m_segmentFrame = m_decoder.Position();
    m_discontinuity = true;
    return S_OK;
}

HRESULT CFfmpegStream::GetStreamDuration(REFERENCE_TIME* duration) {
    if (!duration) return E_POINTER;
    CAutoLock lock(&m_decoderLock);
    return m_decoder.GetDuration(duration) ? S_OK : E_FAIL;
}

CFfmpegSource::CFfmpegSource(HRESULT* result)
    : CSource("CFfmpegSource", nullptr, CLSID_FfmpegSource, result), m_stream(new CFfmpegStream(result, this)) {}

HRESULT CreateFfmpegSource(LPCOLESTR path, IBaseFilter** filter) {
    if (!path || !filter) return E_POINTER;
    *filter = nullptr;
    HRESULT hr = S_OK;
    auto* source = new CFfmpegSource(&hr);
    // This reference goes to the caller with *filter. On failure, from the constructors or from
    // Load, the release below gives it up instead.
    source->NonDelegatingAddRef();
    if (SUCCEEDED(hr)) hr = source->Load(Utf16ToUtf8(path));
    if (FAILED(hr)) {
        source->NonDelegatingRelease();
        return hr;
    }
    *filter = source;
    return S_OK;
}

void RegisterFfmpegSource() {
    static std::once_flag once;
    // No extensions: the source for every file no other source claims by its extension.
    std::call_once(once, [] { RegisterSourceFilter(u"FFmpeg Source", {}, CreateFfmpegSource); });
}

namespace {

struct Registrar {
    Registrar() { RegisterFfmpegSource(); }
};

// Constructed during static initialisation, which is what registers the source without an explicit
// call.
const Registrar g_registrar;

}  // namespace
