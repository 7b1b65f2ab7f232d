/*
 * Checks the running object table and item monikers by registering small objects and watching when
 * they are destroyed. Graph sets a bool from its destructor, which shows when the last reference
 * has gone, and Running lists the display names of the current entries. The table is shared by the
 * whole process, so every test revokes what it registers and the tests that expect an empty list
 * can rely on it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/Rot.h"

namespace {

// An object that says when it is destroyed, and may revoke another entry from its destructor.
class Graph final : public CUnknown {
  public:
    // A revokeOnDestroy of 0 means that there is nothing to revoke, which works because the
    // table's cookies are not zero.
    Graph(bool* destroyed, DWORD revokeOnDestroy = 0)
        : CUnknown("Graph"), m_destroyed(destroyed), m_revoke(revokeOnDestroy) {}
    // Runs inside the Release that drops the last reference, which may itself happen inside a
    // Revoke. The call below then enters the table a second time on the same thread.
    ~Graph() override {
        if (m_revoke) {
            CComPtr<IRunningObjectTable> rot;
            GetRunningObjectTable(0, &rot);
            rot->Revoke(m_revoke);
        }
        *m_destroyed = true;
    }
    static IUnknown* Make(bool* destroyed, DWORD revokeOnDestroy = 0) {
        auto* g = new Graph(destroyed, revokeOnDestroy);
        // Takes the reference that the caller owns and must release. Without it the caller's
        // Release would have no reference of its own to give back.
        g->NonDelegatingAddRef();
        return g->GetInner();
    }

  private:
    bool* m_destroyed;
    DWORD m_revoke;
};

CComPtr<IMoniker> Item(const char16_t* name) {
    CComPtr<IMoniker> m;
    EXPECT_EQ(CreateItemMoniker(u"!", name, &m), S_OK);
    return m;
}

// The name comes from the task allocator and belongs to the caller, so it is copied and then freed
// with CoTaskMemFree.
std::u16string DisplayName(IMoniker* m) {
    LPOLESTR name = nullptr;
    EXPECT_EQ(m->GetDisplayName(nullptr, nullptr, &name), S_OK);
    std::u16string text = name ? name : u"";
    CoTaskMemFree(name);
    return text;
}

std::vector<std::u16string> Running() {
    CComPtr<IRunningObjectTable> rot;
    GetRunningObjectTable(0, &rot);
    CComPtr<IEnumMoniker> e;
    EXPECT_EQ(rot->EnumRunning(&e), S_OK);
    std::vector<std::u16string> names;
    IMoniker* m = nullptr;
    // The count may be null because one item is asked for at a time. Each moniker returned carries
    // a reference, which is released once its name is copied.
    while (e->Next(1, &m, nullptr) == S_OK) {
        names.push_back(DisplayName(m));
        m->Release();
    }
    return names;
}

TEST(ItemMoniker, DisplaysTheDelimiterAndTheItem) {
    EXPECT_EQ(DisplayName(Item(u"FilterGraph 0000abcd pid 00000001 - Brimfield")),
              u"!FilterGraph 0000abcd pid 00000001 - Brimfield");
}

TEST(RunningObjectTable, KeepsARegisteredObjectAliveUntilRevoke) {
    CComPtr<IRunningObjectTable> rot;
    ASSERT_EQ(GetRunningObjectTable(0, &rot), S_OK);
    bool destroyed = false;
    IUnknown* graph = Graph::Make(&destroyed);
    DWORD cookie = 0;
    ASSERT_EQ(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, graph, Item(u"Deck graph"), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    // Gives up the creator's reference. From here on the table alone keeps the object alive.
    graph->Release();
    EXPECT_FALSE(destroyed) << "the table's reference keeps the graph";

    EXPECT_EQ(Running(), std::vector<std::u16string>{u"!Deck graph"});
    // This item's full name is "!!deck GRAPH", with the delimiter twice, so it does not match
    // "!Deck graph".
    EXPECT_EQ(rot->IsRunning(Item(u"!deck GRAPH").get()), S_FALSE) << "the delimiter is part of the name";
    EXPECT_EQ(rot->IsRunning(Item(u"deck GRAPH").get()), S_OK) << "names compare without case";
    CComPtr<IUnknown> found;
    ASSERT_EQ(rot->GetObject(Item(u"Deck graph"), &found), S_OK);
    CComPtr<IUnknown> bound;
    // Binding through an equal moniker needs no bind context here and must reach the same object
    // as asking the table directly.
    ASSERT_EQ(Item(u"Deck graph")->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&bound)), S_OK);
    EXPECT_EQ(bound.get(), found.get());
    // Both pointers hold references of their own. They have to go before Revoke, or the object
    // would outlive it and the check below would fail.
    found.Release();
    bound.Release();
    EXPECT_FALSE(destroyed);

    EXPECT_EQ(rot->Revoke(cookie), S_OK);
    EXPECT_TRUE(destroyed) << "Revoke gives the last reference back";
    // A cookie is good for one Revoke. The second call reports it as unknown and releases nothing.
    EXPECT_EQ(rot->Revoke(cookie), E_INVALIDARG);
    EXPECT_EQ(rot->IsRunning(Item(u"Deck graph")), S_FALSE);
    EXPECT_EQ(rot->GetObject(Item(u"Deck graph"), &found), MK_E_UNAVAILABLE);
    EXPECT_TRUE(Running().empty());
}

TEST(RunningObjectTable, AnEqualNameIsRegisteredAgainAndSaysSo) {
    CComPtr<IRunningObjectTable> rot;
    GetRunningObjectTable(0, &rot);
    bool a = false, b = false;
    IUnknown* first = Graph::Make(&a);
    IUnknown* second = Graph::Make(&b);
    DWORD c1 = 0, c2 = 0;
    EXPECT_EQ(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, first, Item(u"same"), &c1), S_OK);
    // The code is a success with a note and not an error. The second object gets an entry and a
    // cookie of its own, although "same" and "SAME" are equal names.
    EXPECT_EQ(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, second, Item(u"SAME"), &c2),
              MK_S_MONIKERALREADYREGISTERED);
    EXPECT_NE(c1, c2);
    first->Release();
    second->Release();
    EXPECT_EQ(Running().size(), 2u);
    // Entries are found by cookie and not by name, so this drops the second object and leaves the
    // first one registered.
    EXPECT_EQ(rot->Revoke(c2), S_OK);
    EXPECT_TRUE(b);
    EXPECT_FALSE(a);
    EXPECT_EQ(rot->Revoke(c1), S_OK);
    EXPECT_TRUE(a);
}

TEST(RunningObjectTable, AnObjectMayUseTheTableFromItsDestructor) {
    CComPtr<IRunningObjectTable> rot;
    GetRunningObjectTable(0, &rot);
    bool innerGone = false, outerGone = false;
    IUnknown* inner = Graph::Make(&innerGone);
    DWORD innerCookie = 0, outerCookie = 0;
    ASSERT_EQ(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, inner, Item(u"inner"), &innerCookie), S_OK);
    inner->Release();
    // The outer object gets the inner one's cookie, so destroying it sets off a second Revoke from
    // inside the first. The table must therefore not hold its lock while it releases an object.
    IUnknown* outer = Graph::Make(&outerGone, innerCookie);
    ASSERT_EQ(rot->Register(0, outer, Item(u"outer"), &outerCookie), S_OK);
    outer->Release();
    EXPECT_FALSE(outerGone) << "the table holds a reference without the keep-alive flag too";
    EXPECT_EQ(rot->Revoke(outerCookie), S_OK);
    EXPECT_TRUE(outerGone);
    EXPECT_TRUE(innerGone) << "the destructor's own Revoke ran without a deadlock";
    EXPECT_TRUE(Running().empty());
}

TEST(RunningObjectTable, RefusesBadArguments) {
    CComPtr<IRunningObjectTable> rot;
    GetRunningObjectTable(0, &rot);
    DWORD cookie = 7;
    bool gone = false;
    IUnknown* g = Graph::Make(&gone);
    EXPECT_EQ(rot->Register(0, nullptr, Item(u"x"), &cookie), E_INVALIDARG);
    EXPECT_EQ(rot->Register(0, g, nullptr, &cookie), E_INVALIDARG);
    EXPECT_EQ(rot->Register(0, g, Item(u"x"), nullptr), E_INVALIDARG);
    // The refused calls must not have kept a reference, so this release is the last one and
    // destroys the object.
    g->Release();
    EXPECT_TRUE(gone);
    EXPECT_EQ(GetRunningObjectTable(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(CreateItemMoniker(u"!", u"x", nullptr), E_INVALIDARG);
}

}  // namespace
