/*
 * Builds a small type library from description tables and checks what a host can read from it,
 * then how it is registered, loaded and removed. MakeLibrary supplies the same library to every
 * test: two interfaces and a class that refers to both. The registration tests each use a
 * temporary registry and read the resulting keys back through ReadDefault.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/com/Registry.h"
#include "platform/com/TypeLib.h"
#include "tests/platform/com/ComTestSupport.h"

namespace {

constexpr GUID kLibid{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr IID kDispIid{0x11111112, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr IID kEventsIid{0x11111113, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr CLSID kClsid{0x11111114, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// Takes ownership of the string and frees it. A null comes back as "(null)", so a text that is
// absent can be told from one that is empty.
std::string Take(BSTR s) {
    std::string text = s ? SysStringToUtf8(s) : "(null)";
    SysFreeString(s);
    return text;
}

// Makes the library from a table whose texts live only as long as the call: the library must copy them.
CComPtr<ITypeLib> MakeLibrary() {
    // These texts are on the heap and in the test's hands, so they can be spoiled after the
    // library is made. Literals would stay valid and hide a pointer that was kept.
    auto texts = std::make_unique<std::string[]>(6);
    texts[0] = "SetTempoAbsolute";
    texts[1] = "new_tempo";
    texts[2] = "Sets new tempo control value.";
    texts[3] = "Gain";
    texts[4] = "_DDeck";
    texts[5] = "DeckLib";
    // Three methods and two properties in one list. The library splits them into functions and
    // variables, each numbered from 0 in the order given here.
    InterfaceDesc deck{
        kDispIid,
        texts[4].c_str(),
        "Dispatch interface for Deck",
        {
            {-552, "AboutBox", MemberKind::Method, VT_EMPTY, {}},
            {4, texts[0].c_str(), MemberKind::Method, VT_EMPTY, {{texts[1].c_str(), VT_R4}}, texts[2].c_str()},
            {13,
             "PlayLoop",
             MemberKind::Method,
             VT_I4,
             {{"loop", VT_BOOL}, {"millStart", VT_I4}, {"millEnd", VT_I4}},
             "method PlayLoop"},
            {40, texts[3].c_str(), MemberKind::Property, VT_R4, {}, "property Gain"},
            {18, "SourceFilename", MemberKind::Property, VT_BSTR, {}},
        }};
    InterfaceDesc events{kEventsIid, "_DDeckEvents", "Event interface for Deck", {}};
    // Refers to the two local descriptions by pointer. They end with this function, so the library
    // can't rely on them later either.
    TypeLibDesc lib{kLibid,
                    texts[5].c_str(),
                    "Deck module",
                    1,
                    0,
                    0x0409,
                    {&deck, &events},
                    {{kClsid, "Deck", "Deck Control", &deck, &events, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL}}};
    CComPtr<ITypeLib> out;
    EXPECT_EQ(CreateTypeLibFromDesc(lib, &out), S_OK);
    // Overwrites each text with as many # characters, in the same storage. A library that had kept
    // a pointer would show them in the names checked by the tests.
    for (int i = 0; i < 6; ++i) texts[i].assign(texts[i].size(), '#');
    return out;
}

TEST(TypeLib, LetsAHostListTheMembers) {
    CComPtr<ITypeLib> lib = MakeLibrary();
    ASSERT_TRUE(lib);
    // The two interfaces come first, at indexes 0 and 1, and the class follows at 2.
    ASSERT_EQ(lib->GetTypeInfoCount(), 3u);
    // The index -1 asks for the documentation of the library itself and not of one of its types.
    EXPECT_EQ(Take([&] {
                  BSTR n = nullptr;
                  lib->GetDocumentation(-1, &n, nullptr, nullptr, nullptr);
                  return n;
              }()),
              "DeckLib");

    CComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(kDispIid, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    EXPECT_EQ(attr->cFuncs, 3);
    EXPECT_EQ(attr->cVars, 2);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    // GetTypeAttr hands out a structure that has to go back to the same type info, as do the
    // function and variable descriptions below.
    info->ReleaseTypeAttr(attr);

    // The numbers in names are the parameter types: 3 is VT_I4, 4 is VT_R4 and 11 is VT_BOOL. A
    // method described with VT_EMPTY as its result is reported as VT_VOID, and one without a help
    // text gives a null string.
    struct Func {
        MEMBERID id;
        std::string names;
        VARTYPE result;
        std::string doc;
    } funcs[] = {
        {-552, "AboutBox", VT_VOID, "(null)"},
        {4, "SetTempoAbsolute(new_tempo:4)", VT_VOID, "Sets new tempo control value."},
        {13, "PlayLoop(loop:11,millStart:3,millEnd:3)", VT_I4, "method PlayLoop"},
    };
    for (UINT i = 0; i < 3; ++i) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK) << i;
        EXPECT_EQ(f->memid, funcs[i].id) << i;
        EXPECT_EQ(f->invkind, INVOKE_FUNC) << i;
        EXPECT_EQ(f->funckind, FUNC_DISPATCH) << i;
        EXPECT_EQ(f->elemdescFunc.tdesc.vt, funcs[i].result) << i;
        BSTR names[8];
        UINT count = 0;
        ASSERT_EQ(info->GetNames(f->memid, names, 8, &count), S_OK);
        // The method's own name comes first and its parameters follow, so PlayLoop with three
        // parameters returns four names. The caller owns them all, and Take frees each one.
        ASSERT_EQ(count, static_cast<UINT>(f->cParams + 1));
        std::string text = Take(names[0]);
        for (SHORT p = 0; p < f->cParams; ++p)
            text += (p ? "," : "(") + Take(names[p + 1]) + ":" + std::to_string(f->lprgelemdescParam[p].tdesc.vt);
        if (f->cParams) text += ")";
        EXPECT_EQ(text, funcs[i].names);
        BSTR doc = nullptr;
        ASSERT_EQ(info->GetDocumentation(f->memid, nullptr, &doc, nullptr, nullptr), S_OK);
        EXPECT_EQ(Take(doc), funcs[i].doc);
        info->ReleaseFuncDesc(f);
    }
    FUNCDESC* f = nullptr;
    // Valid indexes are 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(info->GetFuncDesc(3, &f), TYPE_E_ELEMENTNOTFOUND);

    VARDESC* v = nullptr;
    // Variables have their own numbering. Gain is the fourth member in the description but has
    // index 0 here.
    ASSERT_EQ(info->GetVarDesc(0, &v), S_OK);
    EXPECT_EQ(v->memid, 40);
    EXPECT_EQ(v->varkind, VAR_DISPATCH);
    EXPECT_EQ(v->elemdescVar.tdesc.vt, VT_R4);
    info->ReleaseVarDesc(v);
    BSTR name = nullptr, doc = nullptr;
    ASSERT_EQ(info->GetDocumentation(40, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(Take(name), "Gain");
    EXPECT_EQ(Take(doc), "property Gain");

    // GetIDsOfNames takes pointers to writable text, so the name sits in a string and not in a
    // literal. It is all lower case to show that names match without regard to case.
    std::u16string wanted = u"settempoabsolute";
    LPOLESTR names[] = {wanted.data()};
    MEMBERID id = 0;
    EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
    EXPECT_EQ(id, 4);
}

TEST(TypeLib, DescribesTheClassWithItsDefaultAndSourceInterfaces) {
    CComPtr<ITypeLib> lib = MakeLibrary();
    TYPEKIND kind;
    ASSERT_EQ(lib->GetTypeInfoType(2, &kind), S_OK);
    EXPECT_EQ(kind, TKIND_COCLASS);
    CComPtr<ITypeInfo> cls;
    ASSERT_EQ(lib->GetTypeInfo(2, &cls), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(cls->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, kClsid);
    EXPECT_EQ(attr->cImplTypes, 2);
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL);
    cls->ReleaseTypeAttr(attr);
    // The class lists its interfaces with the incoming one first and the event one second. Both
    // are defaults, each for its own direction, and the source flag marks the one that the object
    // calls.
    const std::pair<INT, IID> expected[] = {{IMPLTYPEFLAG_FDEFAULT, kDispIid},
                                            {IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE, kEventsIid}};
    for (UINT i = 0; i < 2; ++i) {
        INT flags = 0;
        HREFTYPE ref = 0;
        ASSERT_EQ(cls->GetImplTypeFlags(i, &flags), S_OK);
        EXPECT_EQ(flags, expected[i].first);
        // An interface is reached in two steps: the index gives a reference number, and the same
        // type info turns that number into the interface's type info.
        ASSERT_EQ(cls->GetRefTypeOfImplType(i, &ref), S_OK);
        CComPtr<ITypeInfo> iface;
        ASSERT_EQ(cls->GetRefTypeInfo(ref, &iface), S_OK);
        ASSERT_EQ(iface->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->guid, expected[i].second);
        iface->ReleaseTypeAttr(attr);
    }
    CComPtr<ITypeLib> owner;
    UINT index = 99;
    ASSERT_EQ(cls->GetContainingTypeLib(&owner, &index), S_OK);
    // The type info must lead back to the very library it came from, not to an equal copy.
    EXPECT_EQ(owner.get(), lib.get());
    EXPECT_EQ(index, 2u);
}

TEST(TypeLib, AHeldTypeInfoKeepsItsLibraryAlive) {
    CComPtr<ITypeInfo> info;
    {
        CComPtr<ITypeLib> lib = MakeLibrary();
        // The test's own pointer to the library ends with this block. After it the type info's
        // reference has to be enough.
        ASSERT_EQ(lib->GetTypeInfo(0, &info), S_OK);
    }
    CComPtr<ITypeLib> owner;
    // The index is not wanted here, and null is accepted for it.
    ASSERT_EQ(info->GetContainingTypeLib(&owner, nullptr), S_OK);
    EXPECT_EQ(owner->GetTypeInfoCount(), 3u);
}

std::string ReadDefault(const std::string& key, const char* value = nullptr) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "(no key)";
    char buf[512] = {};
    // One byte less than the zeroed buffer, so the text ends in a zero even if the stored value
    // has none.
    DWORD size = sizeof buf - 1;
    LONG r = RegQueryValueExA(k, value, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? std::string(buf) : "(no value)";
}

TEST(TypeLib, RegistersAndUnregistersWithoutTouchingOtherInterfaces) {
    fixtures::CTempRegistry registry;
    // An interface that does not belong to the library. It has to survive the removal below. The
    // size of 6 includes the zero.
    ASSERT_EQ(RegSetKeyValueA(HKEY_CLASSES_ROOT, "Interface\\{00000000-AAAA-0000-0000-000000000000}", nullptr, REG_SZ,
                              "Other", 6),
              ERROR_SUCCESS);
    CComPtr<ITypeLib> lib = MakeLibrary();
    CComPtr<ITypeLib> loaded;
    // Making a library does not register it, so at this point it can't be found by its id.
    EXPECT_EQ(LoadRegTypeLib(kLibid, 1, 0, 0x0409, &loaded), TYPE_E_LIBNOTREGISTERED);

    // No help folder is given, so HELPDIR gets the folder of the library's path, "/opt/deck".
    ASSERT_EQ(RegisterTypeLib(lib, u"/opt/deck/libdeck.so", nullptr), S_OK);
    const std::string libKey = "TypeLib\\" + GuidToString(kLibid);
    const std::string iface = "Interface\\" + GuidToString(kDispIid);
    // The version forms the key "1.0", and the language 0x0409 appears below it as "409", in hex
    // without the leading zero.
    struct Row {
        std::string key;
        const char* value;
        std::string expected;
    } rows[] = {
        {libKey + "\\1.0", nullptr, "Deck module"},
        {libKey + "\\1.0\\FLAGS", nullptr, "0"},
        {libKey + "\\1.0\\HELPDIR", nullptr, "/opt/deck"},
        {libKey + "\\1.0\\409\\linux", nullptr, "/opt/deck/libdeck.so"},
        {iface, nullptr, "_DDeck"},
        {iface + "\\ProxyStubClsid32", nullptr, "{00020420-0000-0000-C000-000000000046}"},
        {iface + "\\TypeLib", nullptr, GuidToString(kLibid)},
        {iface + "\\TypeLib", "Version", "1.0"},
        {"Interface\\" + GuidToString(kEventsIid), nullptr, "_DDeckEvents"},
    };
    for (const auto& r : rows) EXPECT_EQ(ReadDefault(r.key, r.value), r.expected) << r.key;

    // The test creates no file at the registered path, so the load has to succeed without reading
    // one.
    ASSERT_EQ(LoadRegTypeLib(kLibid, 1, 0, 0x0409, &loaded), S_OK);
    EXPECT_EQ(loaded->GetTypeInfoCount(), 3u);
    // The major version has to match: 1.0 is registered, and a request for 2.0 is not answered
    // with it.
    EXPECT_EQ(LoadRegTypeLib(kLibid, 2, 0, 0x0409, &loaded), TYPE_E_LIBNOTREGISTERED);

    ASSERT_EQ(UnRegisterTypeLib(kLibid, 1, 0, 0x0409, SYS_WIN64), S_OK);
    EXPECT_EQ(ReadDefault(libKey), "(no key)");
    EXPECT_EQ(ReadDefault(iface), "(no key)");
    EXPECT_EQ(ReadDefault("Interface\\" + GuidToString(kEventsIid)), "(no key)");
    EXPECT_EQ(ReadDefault("Interface\\{00000000-AAAA-0000-0000-000000000000}"), "Other");
    // Nothing is left to remove, so a repeated call fails with an error and not with a silent
    // success.
    EXPECT_EQ(UnRegisterTypeLib(kLibid, 1, 0, 0x0409, SYS_WIN64), TYPE_E_REGISTRYACCESS);
    EXPECT_EQ(LoadRegTypeLib(kLibid, 1, 0, 0x0409, &loaded), TYPE_E_LIBNOTREGISTERED);
}

TEST(TypeLib, RegistrationIntoAnUnwritableRegistryFailsAndLeavesNothing) {
    fixtures::CTempRegistry registry;
    // The registry's folder would have to be made under a plain file.
    std::string blocker = (registry.Dir() / "file").string();
    { std::ofstream(blocker) << "x"; }
    ::setenv("COM_REGISTRY", (blocker + "/registry").c_str(), 1);
    CComPtr<ITypeLib> lib = MakeLibrary();
    EXPECT_EQ(RegisterTypeLib(lib, u"/opt/deck/libdeck.so", nullptr), TYPE_E_REGISTRYACCESS);
    CComPtr<ITypeLib> loaded;
    // The failed call must leave no trace in memory either, or the library would be found here
    // without having been registered.
    EXPECT_EQ(LoadRegTypeLib(kLibid, 1, 0, 0x0409, &loaded), TYPE_E_LIBNOTREGISTERED);
}

}  // namespace
