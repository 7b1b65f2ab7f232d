/*
 * Checks CSimpleObject through Counter, a class that implements two interfaces. One test asks for
 * each interface by its id and compares pointers and results, the other follows the reference
 * count from creation to deletion. The flag set in Counter's destructor shows the moment of
 * deletion.
 */
#include <gtest/gtest.h>

#include "platform/com/SimpleObject.h"

namespace {

inline constexpr IID IID_ICounter{0x5D0C7B61, 0x2F3E, 0x4A8B, {0x9C, 0x11, 0x6E, 0x0A, 0x44, 0xD2, 0x7B, 0x90}};
inline constexpr IID IID_ILabel{0x7E2B91A4, 0x0C5D, 0x4F67, {0xB3, 0x28, 0x15, 0xE9, 0x6A, 0x0F, 0xC2, 0x3D}};
// Has no interface behind it. It exists to be asked for and refused.
inline constexpr IID IID_INotImplemented{0x1A4F6C3E, 0x8B2D, 0x4E95, {0xA0, 0x7C, 0x3D, 0x58, 0xE1, 0x96, 0x0B, 0x4F}};

struct ICounter : IUnknown {
    virtual int Next() = 0;
};
struct ILabel : IUnknown {
    virtual const char* Text() = 0;
};

}  // namespace

DECLARE_INTERFACE_IID(ICounter);
DECLARE_INTERFACE_IID(ILabel);

namespace {

class Counter final : public CSimpleObject<ICounter, ILabel> {
  public:
    explicit Counter(bool* destroyed) : m_destroyed(destroyed) {}
    int Next() override { return ++m_value; }
    const char* Text() override { return "counter"; }

  private:
    // Private, so outside code can neither delete the object nor put it on the stack. It goes away
    // through Release.
    ~Counter() override { *m_destroyed = true; }
    bool* m_destroyed;
    int m_value = 0;
};

TEST(SimpleObject, AnswersIUnknownAndEachListedInterfaceAndNothingElse) {
    bool destroyed = false;
    auto* object = new Counter(&destroyed);
    ICounter* counter = object;
    ILabel* label = object;
    // Both interfaces derive from IUnknown, so the object contains two of them and a direct cast
    // would be ambiguous. The expected one is reached through ICounter, the first in the list. A
    // fixed answer matters because COM compares IUnknown pointers to tell whether two interfaces
    // belong to one object.
    const struct {
        const char* name;
        const IID& iid;
        HRESULT hr;
        void* expected;
    } rows[] = {
        {"IUnknown, as the first interface", IID_IUnknown, S_OK, static_cast<IUnknown*>(counter)},
        {"first interface", IID_ICounter, S_OK, counter},
        {"second interface", IID_ILabel, S_OK, label},
        {"interface not listed", IID_INotImplemented, E_NOINTERFACE, nullptr},
        {"class factory", IID_IClassFactory, E_NOINTERFACE, nullptr},
    };
    for (const auto& row : rows) {
        // Starts as a non-null dummy, so the null expected for a refused interface proves that the
        // call cleared it.
        void* got = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(counter->QueryInterface(row.iid, &got), row.hr) << row.name;
        EXPECT_EQ(got, row.expected) << row.name;
        // A successful QueryInterface adds a reference. Giving it back here keeps the count at one
        // for the final check.
        if (got) static_cast<IUnknown*>(got)->Release();
    }
    EXPECT_EQ(counter->QueryInterface(IID_ICounter, nullptr), E_POINTER);

    // The second interface is a working pointer of its own, and it answers the first.
    CComPtr<ILabel> byLabel;
    ASSERT_EQ(counter->QueryInterface(IID_PPV_ARGS(&byLabel)), S_OK);
    EXPECT_STREQ(byLabel->Text(), "counter");
    CComPtr<ICounter> back;
    ASSERT_EQ(byLabel->QueryInterface(IID_PPV_ARGS(&back)), S_OK);
    EXPECT_EQ(back->Next(), 1);
    // Continues from the 1 returned through the other pointer, so both pointers work on the same
    // m_value.
    EXPECT_EQ(counter->Next(), 2);
    // Both pointers let go first, so that the release below is the last and can return 0.
    byLabel.Release();
    back.Release();

    EXPECT_EQ(counter->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

TEST(SimpleObject, StartsWithTheCreatorsReferenceAndTheLastReleaseThroughAnyInterfaceDeletesIt) {
    bool destroyed = false;
    ICounter* counter = new Counter(&destroyed);
    ILabel* label = nullptr;
    // The creator's reference and this one make 2, so AddRef returns 3. Two releases bring the
    // count to 1, and the last goes through the second interface, which must share the same count.
    ASSERT_EQ(counter->QueryInterface(IID_PPV_ARGS(&label)), S_OK);
    EXPECT_EQ(counter->AddRef(), 3u);
    EXPECT_EQ(counter->Release(), 2u);
    EXPECT_EQ(counter->Release(), 1u);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(label->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

}  // namespace
