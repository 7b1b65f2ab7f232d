/*
 * Reads a system device category through the COM device enumerator and turns each device with a
 * readable name into an entry owning one reference to its moniker. The entry binds the moniker to
 * a filter only when one is first asked for and then keeps it, so listing binds no filter. Lookups
 * by index go through the virtual GetEntries, which the renderer list backs with a vector filled
 * by its constructor and by Refresh.
 */
#include "engine/graph/DeviceList.h"

#include <utility>

#include "platform/base/MessageBox.h"
#include "platform/base/Text.h"
#include "platform/com/Com.h"

CDeviceEntry::CDeviceEntry(std::string name, IMoniker* moniker) : m_name(std::move(name)), m_moniker(moniker) {}

CDeviceEntry::CDeviceEntry(const CDeviceEntry& other)
    : m_name(other.m_name), m_moniker(other.m_moniker), m_filter(other.m_filter) {
    if (m_moniker) m_moniker->AddRef();
    if (m_filter) m_filter->AddRef();
}

// The new references are taken before the old ones are dropped, because both entries may hold the
// same moniker or filter: releasing first could destroy an object that is about to be stored.
CDeviceEntry& CDeviceEntry::operator=(const CDeviceEntry& other) {
    if (this == &other) return *this;
    if (other.m_moniker) other.m_moniker->AddRef();
    if (other.m_filter) other.m_filter->AddRef();
    if (m_moniker) m_moniker->Release();
    if (m_filter) m_filter->Release();
    m_name = other.m_name;
    m_moniker = other.m_moniker;
    m_filter = other.m_filter;
    return *this;
}

CDeviceEntry::~CDeviceEntry() {
    if (m_moniker) m_moniker->Release();
    if (m_filter) m_filter->Release();
}

IBaseFilter* CDeviceEntry::GetFilter(bool addRef) {
    if (m_moniker && !m_filter) {
        IBaseFilter* filter = nullptr;
        if (SUCCEEDED(m_moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&filter)))) m_filter = filter;
    }
    if (m_filter && addRef) m_filter->AddRef();
    return m_filter;
}

IBaseFilter* CDeviceList::GetFilter(int index) {
    CDeviceEntry* entry = GetEntry(index);
    return entry ? entry->GetFilter(false) : nullptr;
}

int CDeviceList::GetCount() { return static_cast<int>(GetEntries().size()); }

CDeviceEntry* CDeviceList::GetEntry(int index) {
    if (index < 0 || index >= GetCount()) return nullptr;
    return &GetEntries()[static_cast<std::size_t>(index)];
}

std::string CDeviceList::GetName(int index) {
    CDeviceEntry* entry = GetEntry(index);
    return entry ? entry->Name() : std::string();
}

namespace {

// Lists the devices of `category` into `entries`: S_FALSE for an empty or missing category,
// else the last result of reading a device's name (S_OK when the category is listed whole).
HRESULT EnumerateDeviceCategory(REFCLSID category, std::vector<CDeviceEntry>& entries) {
    CComPtr<ICreateDevEnum> devices;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC, IID_PPV_ARGS(&devices));
    if (FAILED(hr)) return hr;
    CComPtr<IEnumMoniker> monikers;
    hr = devices->CreateClassEnumerator(category, &monikers, 0);
    if (FAILED(hr)) return hr;
    // CreateClassEnumerator reports a category with no devices as S_FALSE and a null enumerator,
    // which the FAILED test lets through.
    if (!monikers) return S_FALSE;
    hr = S_OK;
    IMoniker* moniker = nullptr;
    while (monikers->Next(1, &moniker, nullptr) == S_OK && moniker) {
        CComPtr<IPropertyBag> bag;
        hr = moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag));
        if (SUCCEEDED(hr)) {
            VARIANT name;
            VariantInit(&name);
            name.vt = VT_BSTR;
            hr = bag->Read(u"FriendlyName", &name, nullptr);
            if (SUCCEEDED(hr) && name.vt == VT_BSTR && name.bstrVal) {
                entries.emplace_back(Utf16ToUtf8(std::u16string_view(name.bstrVal, SysStringLen(name.bstrVal))),
                                     moniker);
                moniker = nullptr;  // the entry holds it now
            }
            VariantClear(&name);
        }
        // A device whose name cannot be read is left out.
        if (moniker) moniker->Release();
        moniker = nullptr;
    }
    // hr belongs to the last device read: with three devices, an unreadable second one still ends
    // in S_OK, an unreadable third one in its failure, and the others stay listed either way.
    return hr;
}

void ReportEmptyCategory() {
    MessageBoxA(nullptr, "There were no audio capture devices detected on this system.", "No audio capture hardware!",
                MB_ICONERROR);
}

}  // namespace

CAudioRendererList::CAudioRendererList() {
    // An enumeration failure passes without a message, as a constructor has no result to return.
    if (EnumerateDeviceCategory(CLSID_AudioRendererCategory, m_entries) == S_FALSE) ReportEmptyCategory();
}

CAudioRendererList::~CAudioRendererList() = default;

HRESULT CAudioRendererList::Refresh() {
    // Clearing drops the references to the monikers and bound filters, so an entry given to
    // CPlaybackGraph::SelectDevice must be selected anew before the next build.
    m_entries.clear();
    HRESULT hr = EnumerateDeviceCategory(CLSID_AudioRendererCategory, m_entries);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) {
        ReportEmptyCategory();
        return E_FAIL;
    }
    return hr;
}
