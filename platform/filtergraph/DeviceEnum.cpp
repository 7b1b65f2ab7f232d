// The system device enumerator over the audio renderer category: one moniker per playback
// device that platform/audio lists, each with a property bag holding "FriendlyName" and
// binding to that device's renderer.
#include <cstring>

#include "platform/base/Guid.h"
#include "platform/base/Text.h"
#include "platform/com/SimpleObject.h"
#include "platform/filtergraph/Builtins.h"
#include "platform/filtergraph/Registry.h"

namespace {

// Keeps its own copy of the name, so the bag stays usable after the moniker that made it is
// released.
class CDevicePropertyBag : public CSimpleObject<IPropertyBag> {
  public:
    explicit CDevicePropertyBag(std::u16string name) : m_name(std::move(name)) {}

    // The type in `value` on entry is the caller's request: VT_EMPTY accepts whatever the property
    // holds, VT_BSTR asks for a string, and others are refused because nothing here converts. The
    // name must match exactly, including case. The caller frees the returned string.
    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        if (!name || !value) return E_POINTER;
        if (std::u16string_view(name) != u"FriendlyName") return E_INVALIDARG;
        if (value->vt != VT_EMPTY && value->vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
        BSTR text = SysAllocString(m_name.c_str());
        if (!text) return E_OUTOFMEMORY;
        // Written only once the string exists, so a failed Read leaves the caller's variant as it
        // was.
        value->vt = VT_BSTR;
        value->bstrVal = text;
        return S_OK;
    }
    // The device's properties are the system's, not the caller's.
    HRESULT Write(LPCOLESTR, VARIANT*) override { return E_ACCESSDENIED; }

  private:
    std::u16string m_name;
};

// Holds a copy of the device entry, so it does not depend on the enumerator that returned it.
class CDeviceMoniker : public CSimpleObject<IMoniker> {
  public:
    explicit CDeviceMoniker(AudioRendererDevice device) : m_device(std::move(device)) {}

    // Runs the device's `create` on each call. `filter` drops its own reference on return, so the
    // caller is left with the one from QueryInterface, and a filter lacking `riid` is released
    // here.
    HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!m_device.create) return E_UNEXPECTED;
        CComPtr<IBaseFilter> filter;
        HRESULT hr = m_device.create(&filter);
        if (FAILED(hr)) return hr;
        if (!filter) return E_UNEXPECTED;
        return filter->QueryInterface(riid, ppv);
    }

    HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Only this exact interface is answered; even a request for IID_IUnknown fails.
        if (riid != IID_IPropertyBag) return E_NOINTERFACE;
        *ppv = static_cast<IPropertyBag*>(new CDevicePropertyBag(m_device.friendlyName));
        return S_OK;
    }

    HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
        if (!name) return E_POINTER;
        const std::u16string text =
            u"@device:sw:" + Utf8ToUtf16(GuidToString(CLSID_AudioRendererCategory)) + u"\\" + m_device.friendlyName;
        // Counts the terminating null too: a 3-character text needs (3 + 1) * 2 = 8 bytes. The
        // caller frees the block with CoTaskMemFree.
        const size_t bytes = (text.size() + 1) * sizeof(OLECHAR);
        *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!*name) return E_OUTOFMEMORY;
        std::memcpy(*name, text.c_str(), bytes);
        return S_OK;
    }

  private:
    AudioRendererDevice m_device;
};

// Walks a list fixed at construction; m_position stays between 0 and the list size.
class CDeviceMonikerEnum : public CSimpleObject<IEnumMoniker> {
  public:
    CDeviceMonikerEnum(std::vector<AudioRendererDevice> devices, size_t position)
        : m_devices(std::move(devices)), m_position(position) {}

    HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
        if (!monikers) return E_POINTER;
        // With a count of 1 the return code alone tells whether a moniker was stored, so `fetched`
        // may be null only then.
        if (!fetched && count != 1) return E_POINTER;
        ULONG n = 0;
        while (n < count && m_position < m_devices.size()) monikers[n++] = new CDeviceMoniker(m_devices[m_position++]);
        if (fetched) *fetched = n;
        // With 3 devices and the position at 2, Next(2) stores one moniker, sets `fetched` to 1
        // and returns S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        m_position += count;
        // Landing exactly on the end still succeeds: with 3 devices and the position at 1, Skip(2)
        // returns S_OK, while Skip(5) reaches 6, is pulled back to 3 and returns S_FALSE.
        if (m_position > m_devices.size()) {
            m_position = m_devices.size();
            return S_FALSE;
        }
        return S_OK;
    }
    HRESULT Reset() override {
        m_position = 0;
        return S_OK;
    }

  private:
    std::vector<AudioRendererDevice> m_devices;
    size_t m_position;
};

class CSystemDeviceEnum : public CUnknown, public ICreateDevEnum {
  public:
    explicit CSystemDeviceEnum(IUnknown* outer) : CUnknown("CSystemDeviceEnum", outer) {}

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_ICreateDevEnum) return GetInterface(static_cast<ICreateDevEnum*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // Any thread; the device list is read anew at each call.
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers, DWORD) override {
        if (!monikers) return E_POINTER;
        *monikers = nullptr;
        // S_FALSE is a success code that comes with a null enumerator, here and for an empty
        // device list, so callers must compare with S_OK rather than use SUCCEEDED.
        if (category != CLSID_AudioRendererCategory) return S_FALSE;
        std::vector<AudioRendererDevice> devices = EnumerateAudioRendererDevices();
        if (devices.empty()) return S_FALSE;
        *monikers = new CDeviceMonikerEnum(std::move(devices), 0);
        return S_OK;
    }
};

}  // namespace

HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An outer object must ask for IUnknown, since it needs the inner non-delegating one to
    // control this object's lifetime.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* devEnum = new CSystemDeviceEnum(outer);
    // Holds the object during the query. The release below then leaves just the caller's
    // reference, or destroys the object if the query failed. The non-delegating calls count on
    // this object itself, not on `outer`.
    devEnum->NonDelegatingAddRef();
    HRESULT hr = devEnum->NonDelegatingQueryInterface(riid, ppv);
    devEnum->NonDelegatingRelease();
    return hr;
}
