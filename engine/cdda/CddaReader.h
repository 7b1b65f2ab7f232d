#pragma once
// The CD audio track reader: a pull source that presents one track of an audio CD as a WAV
// byte stream, told the track by a path such as "D:\Track02.cda" (IFileSourceFilter), with
// the disc's CD-Text titles and performers (IAMMediaContent). Drive letters reach devices
// and disc images through platform/cdrom.
//
// The graph builder makes one with CreateCddaReader (below), loads the path through its
// IFileSourceFilter (E_FAIL for a track it cannot open) and adds it under "CDDA Reader"; its
// output pin then connects through the WAVE byte-stream parser.
#include "engine/cdda/AsyncSourceFilter.h"
#include "engine/cdda/CddaStream.h"

// {5C1E0B7A-3D94-4F0B-9A61-2E7D8C4B1F63}
inline constexpr GUID CLSID_CddaReader{0x5C1E0B7A, 0x3D94, 0x4F0B, {0x9A, 0x61, 0x2E, 0x7D, 0x8C, 0x4B, 0x1F, 0x63}};

// Holds the track stream in a base that is built before the framework filter and destroyed
// after it, so the filter's queue has joined its worker before the stream goes.
class CCddaStreamHolder {
  protected:
    CCddaStream m_stream;
};

class CCddaReader : private CCddaStreamHolder,
                    public CAsyncSourceFilter,
                    public IFileSourceFilter,
                    public IAMMediaContent {
  public:
    CCddaReader(IUnknown* outer, HRESULT* result);
    ~CCddaReader() override;

    // A new reader with no reference taken (the caller's first AddRef owns it), or null with the
    // failure in `result`.
    static CCddaReader* CreateInstance(IUnknown* outer, HRESULT* result);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFileSourceFilter, on the graph builder's thread before the filter connects. Load opens the
    // track (the track open before stays when it fails: E_FAIL) and offers the WAVE byte
    // stream; takes the stream lock, then the filter lock, one after the other.
    HRESULT Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* mt) override;
    // The loaded path in task memory; `mt`, when given, is zeroed. Takes the filter lock.
    HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mt) override;

    // IAMMediaContent: the track's CD-Text, else the disc's, as a new BSTR ("" without CD-Text).
    // Any thread; takes the stream lock.
    HRESULT get_Title(BSTR* title) override;
    HRESULT get_AuthorName(BSTR* name) override;
    // Everything else: E_NOTIMPL.
    HRESULT get_Rating(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Description(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Copyright(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_BaseURL(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_LogoURL(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_LogoIconURL(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_WatermarkURL(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_MoreInfoURL(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_MoreInfoBannerImage(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_MoreInfoBannerURL(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_MoreInfoText(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  private:
    std::u16string m_path;  // under the filter lock; empty until a Load succeeds
};

// A new reader as its IBaseFilter with one reference (the caller's), or the construction's
// failure with *reader null. On the graph builder's thread.
HRESULT CreateCddaReader(IBaseFilter** reader);
