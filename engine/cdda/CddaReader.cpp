/*
 * Joins one CD track stream to the pull-source filter: Load opens the track in m_stream and offers
 * it as a WAVE byte stream, and the base class is given that same stream to read. GetCurFile
 * reports the loaded path, and the title and performer getters copy the stream's CD-Text.
 * CreateCddaReader hands out a new reader with one reference.
 */
#include "engine/cdda/CddaReader.h"

#include <cstring>
#include <new>

CCddaReader::CCddaReader(IUnknown* outer, HRESULT* result)
    : CAsyncSourceFilter(nullptr, outer, &m_stream, result, CLSID_CddaReader) {
    if (result) *result = S_OK;
}

CCddaReader::~CCddaReader() = default;

CCddaReader* CCddaReader::CreateInstance(IUnknown* outer, HRESULT* result) {
    HRESULT hr = S_OK;
    auto* reader = new (std::nothrow) CCddaReader(outer, &hr);
    if (!reader)
        hr = E_OUTOFMEMORY;
    else if (FAILED(hr)) {
        delete reader;
        reader = nullptr;
    }
    if (result) *result = hr;
    return reader;
}

HRESULT CCddaReader::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The casts matter: with several interface bases, each interface has its own address inside
    // the object.
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    if (riid == IID_IAMMediaContent) return GetInterface(static_cast<IAMMediaContent*>(this), ppv);
    return CAsyncSourceFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CCddaReader::Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* mt) {
    if (!fileName) return E_POINTER;
    if (!m_stream.OpenTrack(fileName)) return E_FAIL;
    CAutoLock lock(&m_csFilter);
    // The caller's mt plays no part: the stream starts with a WAV header, so the type is fixed.
    CMediaType offered;
    offered.SetType(&MEDIATYPE_Stream);
    offered.SetSubtype(&MEDIASUBTYPE_WAVE);
    HRESULT hr = SetLoadedMediaType(offered);
    if (FAILED(hr)) return hr;
    // Set last, so GetCurFile reports a path only after its track and type were accepted.
    m_path = fileName;
    return S_OK;
}

HRESULT CCddaReader::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mt) {
    if (!fileName) return E_POINTER;
    if (mt) std::memset(mt, 0, sizeof(*mt));
    CAutoLock lock(&m_csFilter);
    // Counts the terminator: the 14 characters of "D:\Track02.cda" take 30 bytes.
    std::size_t bytes = (m_path.size() + 1) * sizeof(OLECHAR);
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, m_path.c_str(), bytes);
    *fileName = copy;
    return S_OK;
}

HRESULT CCddaReader::get_Title(BSTR* title) {
    if (!title) return E_POINTER;
    std::string text = m_stream.TrackTitle();
    if (text.empty()) text = m_stream.DiscTitle();
    *title = SysAllocStringFromUtf8(text.c_str());
    return *title ? S_OK : E_OUTOFMEMORY;
}

HRESULT CCddaReader::get_AuthorName(BSTR* name) {
    if (!name) return E_POINTER;
    std::string text = m_stream.TrackPerformer();
    if (text.empty()) text = m_stream.DiscPerformer();
    *name = SysAllocStringFromUtf8(text.c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateCddaReader(IBaseFilter** reader) {
    if (!reader) return E_POINTER;
    *reader = nullptr;
    HRESULT hr = S_OK;
    CCddaReader* made = CCddaReader::CreateInstance(nullptr, &hr);
    if (!made) return hr;
    *reader = made;
    made->AddRef();
    return S_OK;
}
