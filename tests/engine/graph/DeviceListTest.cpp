/*
 * Runs CAudioRendererList against a system device enumerator made up by the test, so listing,
 * binding, caching and release can be checked without real audio hardware. The fixture registers a
 * class factory for the enumerator's CLSID, and from there creation runs from factory to device
 * enumerator to moniker enumerator to moniker, which hands out either a property bag or a null
 * renderer. All the fakes refer to one Category owned by the fixture: tests script its results and
 * devices, and the fakes record calls in it. Global live counts, checked in TearDown, turn a lost
 * reference into a test failure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/graph/DeviceList.h"
#include "platform/base/MessageBox.h"
#include "platform/com/Com.h"
#include "platform/com/SimpleObject.h"

namespace {

// --- a system device enumerator of the test's making ----------------------------------------

std::atomic<int> g_liveMonikers{0};
std::atomic<int> g_liveBags{0};
std::atomic<int> g_liveEnums{0};
std::atomic<int> g_liveOthers{0};

struct FakeDevice {
    enum class Kind { Named, NoFriendlyName, EmptyString, NoPropertyBag };
    std::u16string name;
    Kind kind = Kind::Named;
    int bindFailures = 0;  // the first binds of its renderer that fail
};

// What the enumerator answers; the test changes it between listings.
struct Category {
    HRESULT createResult = S_OK;     // creating the device enumerator
    HRESULT classEnumResult = S_OK;  // CreateClassEnumerator; S_FALSE gives no enumerator
    std::vector<FakeDevice> devices;
    // Counts every BindToObject call, failed ones included, so a test can tell a cached renderer
    // from a fresh bind.
    int binds = 0;
    // Grows in step with flags, one element per CreateClassEnumerator call, so its size is also
    // the number of times a class enumerator was asked for.
    std::vector<CLSID> asked;
    std::vector<DWORD> flags;
    std::vector<VARTYPE> presetTypes;  // the variant type each Read was handed
};

template <class Interface>
class Counted : public CSimpleObject<Interface> {
  public:
    // The counter is kept by reference and must outlive the object; the globals above do. The
    // count falls only when the last reference goes and the destructor runs, which is what makes
    // it a leak check.
    explicit Counted(std::atomic<int>& live) : m_live(live) { ++m_live; }
    ~Counted() override { --m_live; }

  private:
    std::atomic<int>& m_live;
};

class FakeBag : public Counted<IPropertyBag> {
  public:
    // The bag copies the device, so later edits to the category's device list do not change what
    // it answers.
    FakeBag(Category& category, FakeDevice device) : Counted(g_liveBags), m_category(category), m_device(device) {}
    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        // Recorded before the name is checked, so failing reads count too. With six devices of
        // which one has no property bag, five reads are recorded.
        m_category.presetTypes.push_back(value->vt);
        if (std::u16string_view(name) != u"FriendlyName" || m_device.kind == FakeDevice::Kind::NoFriendlyName)
            return E_INVALIDARG;
        // On success the string belongs to the caller, who must free it. The EmptyString kind
        // succeeds with a null BSTR, which by COM convention means an empty string, so a reader
        // cannot rely on the result code alone to get a usable name.
        value->vt = VT_BSTR;
        value->bstrVal =
            m_device.kind == FakeDevice::Kind::EmptyString ? nullptr : SysAllocString(m_device.name.c_str());
        return S_OK;
    }
    HRESULT Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

  private:
    Category& m_category;
    FakeDevice m_device;
};

class FakeMoniker : public Counted<IMoniker> {
  public:
    // The moniker keeps an index, not a device, and looks the device up at each call. It must
    // therefore not be bound once the category's device list has shrunk to that index or below.
    FakeMoniker(Category& category, std::size_t index)
        : Counted(g_liveMonikers), m_category(category), m_index(index) {}
    HRESULT BindToObject(IBindCtx* ctx, IMoniker* left, REFIID riid, void** ppv) override {
        ++m_category.binds;
        *ppv = nullptr;
        // Accepts only a bind with no context and no moniker to the left; any other call fails,
        // though it has already been counted.
        if (ctx || left) return E_INVALIDARG;
        // A non-const reference, so the countdown below persists between calls: with bindFailures
        // at 1 the first bind fails and leaves 0, and the second succeeds.
        FakeDevice& device = m_category.devices[m_index];
        if (device.bindFailures > 0) {
            --device.bindFailures;
            return E_FAIL;
        }
        CComPtr<IBaseFilter> filter;
        HRESULT hr = CreateNullRenderer(&filter);
        if (FAILED(hr)) return hr;
        // QueryInterface adds the caller's reference, and the smart pointer then drops its own,
        // leaving the caller as the renderer's sole owner.
        return filter->QueryInterface(riid, ppv);
    }
    HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
        *ppv = nullptr;
        const FakeDevice& device = m_category.devices[m_index];
        if (riid != IID_IPropertyBag || device.kind == FakeDevice::Kind::NoPropertyBag) return E_NOINTERFACE;
        *ppv = static_cast<IPropertyBag*>(new FakeBag(m_category, device));
        return S_OK;
    }
    HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR*) override { return E_NOTIMPL; }

  private:
    Category& m_category;
    std::size_t m_index;
};

class FakeMonikerEnum : public Counted<IEnumMoniker> {
  public:
    explicit FakeMonikerEnum(Category& category) : Counted(g_liveEnums), m_category(category) {}
    // Follows the IEnumMoniker contract: a short batch still returns its monikers but answers
    // S_FALSE. Asked for 4 at a time over 6 devices, it gives 4 with S_OK, then 2 with S_FALSE.
    // Each moniker handed out is the caller's to release.
    HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
        ULONG n = 0;
        while (n < count && m_next < m_category.devices.size()) monikers[n++] = new FakeMoniker(m_category, m_next++);
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT Reset() override {
        m_next = 0;
        return S_OK;
    }

  private:
    Category& m_category;
    std::size_t m_next = 0;
};

class FakeDeviceEnum : public Counted<ICreateDevEnum> {
  public:
    explicit FakeDeviceEnum(Category& category) : Counted(g_liveOthers), m_category(category) {}
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers, DWORD flags) override {
        m_category.asked.push_back(category);
        m_category.flags.push_back(flags);
        *monikers = nullptr;
        // S_FALSE is a success code, so a caller testing only with SUCCEEDED would go on to use
        // the null pointer left here.
        if (m_category.classEnumResult != S_OK) return m_category.classEnumResult;
        *monikers = new FakeMonikerEnum(m_category);
        return S_OK;
    }

  private:
    Category& m_category;
};

class FakeDeviceEnumFactory : public Counted<IClassFactory> {
  public:
    explicit FakeDeviceEnumFactory(Category& category) : Counted(g_liveOthers), m_category(category) {}
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (FAILED(m_category.createResult)) return m_category.createResult;
        auto* devices = new FakeDeviceEnum(m_category);
        HRESULT hr = devices->QueryInterface(riid, ppv);
        // Drops the reference held since creation. After a successful QueryInterface the caller's
        // reference remains; after a failed one this destroys the object.
        devices->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

  private:
    Category& m_category;
};

// Stands in for the system device enumerator, and captures message boxes, for a test's life.
class DeviceList : public ::testing::Test {
  protected:
    void SetUp() override {
        m_factory = new FakeDeviceEnumFactory(category);
        // While this registration stands, creating the system device enumerator in this process
        // reaches the fake factory. Multiple use matters because one test may create the
        // enumerator several times.
        ASSERT_EQ(CoRegisterClassObject(CLSID_SystemDeviceEnum, m_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &m_cookie),
                  S_OK);
        // The handler captures the fixture, so it must be replaced before the fixture is
        // destroyed; TearDown does that. Returning IDOK answers the box at once, so no test waits
        // for a user.
        m_previous = SetMessageBoxHandler([this](std::string_view text, std::string_view caption, UINT flags) {
            messages.push_back({std::string(text), std::string(caption), flags});
            return IDOK;
        });
    }
    void TearDown() override {
        SetMessageBoxHandler(m_previous);
        // Revoking gives up the registration's reference and the Release below gives up the
        // fixture's own. The test body has ended by now, so its local lists are gone and the
        // counts should be zero.
        CoRevokeClassObject(m_cookie);
        m_factory->Release();
        EXPECT_EQ(g_liveMonikers.load(), 0) << "every moniker is released";
        EXPECT_EQ(g_liveBags.load(), 0);
        EXPECT_EQ(g_liveEnums.load(), 0);
        EXPECT_EQ(g_liveNullRenderers.load(), 0);
    }

    static std::vector<std::string> Names(CDeviceList& list) {
        std::vector<std::string> names;
        for (int i = 0; i < list.GetCount(); ++i) names.push_back(list.GetName(i));
        return names;
    }

    struct Message {
        std::string text;
        std::string caption;
        UINT flags;
    };
    Category category;
    std::vector<Message> messages;

  private:
    FakeDeviceEnumFactory* m_factory = nullptr;
    DWORD m_cookie = 0;
    MessageBoxHandler m_previous;
};

using Kind = FakeDevice::Kind;

TEST_F(DeviceList, ListsTheNamedRenderersInOrderAndReleasesTheMonikersItSkips) {
    category.devices = {
        {u"Speakers", Kind::Named},          {u"", Kind::NoPropertyBag}, {u"Hidden", Kind::NoFriendlyName},
        {u"Büro Lautsprecher", Kind::Named}, {u"", Kind::EmptyString},   {u"Headphones", Kind::Named},
    };
    {
        CAudioRendererList list;
        // The names come back as UTF-8: the u with umlaut, U+00FC, becomes the bytes C3 BC. The
        // missing bag, the failed read and the null string each drop their device without ending
        // the listing.
        EXPECT_EQ(Names(list), (std::vector<std::string>{"Speakers", "B\xC3\xBCro Lautsprecher", "Headphones"}));
        EXPECT_EQ(g_liveMonikers.load(), 3) << "the entries hold the monikers of the listed devices only";
        // One below the range, the first index past the three entries, and one far outside.
        for (int index : {-1, 3, 100}) {
            SCOPED_TRACE("index " + std::to_string(index));
            EXPECT_EQ(list.GetName(index), "");
            EXPECT_EQ(list.GetEntry(index), nullptr);
            EXPECT_EQ(list.GetFilter(index), nullptr);
        }
        EXPECT_EQ(category.binds, 0) << "nothing is bound before a build needs it";
    }
    ASSERT_EQ(category.asked.size(), 1u);
    EXPECT_EQ(category.asked[0], CLSID_AudioRendererCategory);
    EXPECT_EQ(category.flags[0], 0u);
    // The name is read into a variant preset to the string type.
    EXPECT_EQ(category.presetTypes, (std::vector<VARTYPE>(5, VT_BSTR)));
    EXPECT_TRUE(messages.empty());
}

// The message depends on S_FALSE from CreateClassEnumerator, not on the list being empty: an
// enumerator that yields no monikers gives an empty list too, yet Refresh succeeds silently. No
// row sets any devices.
TEST_F(DeviceList, OnlyAnEmptyCategoryShowsTheMessage) {
    struct Row {
        const char* name;
        HRESULT createResult;
        HRESULT classEnumResult;
        std::size_t messages;  // at construction, and again at Refresh
        HRESULT refresh;
    };
    const Row rows[] = {
        {"no device enumerator", E_OUTOFMEMORY, S_OK, 0, E_OUTOFMEMORY},
        {"the class enumerator fails", S_OK, E_FAIL, 0, E_FAIL},
        {"an enumerator with no monikers", S_OK, S_OK, 0, S_OK},
        {"an empty category", S_OK, S_FALSE, 1, E_FAIL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        category.createResult = row.createResult;
        category.classEnumResult = row.classEnumResult;
        // Cleared before the list is built, so the first check counts the constructor's messages
        // alone. Refresh then repeats the listing, taking the last row from 1 message to 2.
        messages.clear();
        CAudioRendererList list;
        EXPECT_EQ(list.GetCount(), 0);
        EXPECT_EQ(list.GetName(0), "");
        ASSERT_EQ(messages.size(), row.messages);
        EXPECT_EQ(list.Refresh(), row.refresh);
        ASSERT_EQ(messages.size(), 2 * row.messages);
        for (const Message& m : messages) {
            EXPECT_EQ(m.text, "There were no audio capture devices detected on this system.");
            EXPECT_EQ(m.caption, "No audio capture hardware!");
            EXPECT_EQ(m.flags, MB_ICONERROR);
        }
    }
}

TEST_F(DeviceList, ARendererIsBoundOnFirstUseAndKeptUntilTheListGoes) {
    category.devices = {{u"Speakers", Kind::Named, 1}, {u"Headphones", Kind::Named}};
    IBaseFilter* kept = nullptr;
    {
        CAudioRendererList list;
        // A failed bind caches nothing: the next call binds again.
        EXPECT_EQ(list.GetFilter(0), nullptr);
        EXPECT_EQ(category.binds, 1);
        IBaseFilter* first = list.GetFilter(0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(category.binds, 2);
        EXPECT_EQ(list.GetFilter(0), first);
        EXPECT_EQ(list.GetEntry(0)->GetFilter(false), first);
        EXPECT_EQ(category.binds, 2) << "bound once";
        EXPECT_EQ(g_liveNullRenderers.load(), 1);

        // Passing true gives the caller a reference of its own, to be released by hand; passing
        // false lends the pointer while the entry keeps ownership.
        kept = list.GetEntry(0)->GetFilter(true);
        EXPECT_EQ(kept, first);
        EXPECT_NE(list.GetFilter(1), first);
        EXPECT_EQ(category.binds, 3);
    }
    // The list gave up its references; the caller's own keeps the renderer.
    EXPECT_EQ(g_liveNullRenderers.load(), 1);
    // Must come before TearDown, which expects no renderer to be alive.
    kept->Release();
}

TEST_F(DeviceList, CopiedEntriesShareTheMonikerAndTheRenderer) {
    category.devices = {{u"Speakers", Kind::Named}, {u"Headphones", Kind::Named}};
    auto list = std::make_unique<CAudioRendererList>();
    // Bound before the entry is copied, so that the copies have a renderer to share; a single bind
    // in total is expected at the end.
    IBaseFilter* renderer = list->GetFilter(0);
    ASSERT_NE(renderer, nullptr);
    CDeviceEntry copy = *list->GetEntry(0);
    CDeviceEntry assigned = *list->GetEntry(1);
    // Assigning over the second entry must release its Headphones moniker. Once the list is gone
    // too, only the Speakers moniker is left, held by both copies.
    assigned = copy;
    list.reset();
    EXPECT_EQ(g_liveMonikers.load(), 1);
    EXPECT_EQ(copy.Name(), "Speakers");
    EXPECT_EQ(assigned.Name(), "Speakers");
    EXPECT_EQ(copy.GetFilter(false), renderer);
    EXPECT_EQ(assigned.GetFilter(false), renderer);
    EXPECT_EQ(category.binds, 1);
}

TEST_F(DeviceList, RefreshListsTheCategoryAgain) {
    category.devices = {{u"Speakers", Kind::Named}, {u"Headphones", Kind::Named}};
    CAudioRendererList list;
    // Binds a renderer so that Refresh has one to release along with the two old monikers.
    ASSERT_NE(list.GetFilter(1), nullptr);
    category.devices = {{u"USB Audio", Kind::Named}};
    EXPECT_EQ(list.Refresh(), S_OK);
    EXPECT_EQ(Names(list), std::vector<std::string>{"USB Audio"});
    EXPECT_EQ(g_liveMonikers.load(), 1);
    EXPECT_EQ(g_liveNullRenderers.load(), 0) << "the old entries' renderers are released";
    EXPECT_TRUE(messages.empty());
}

}  // namespace
