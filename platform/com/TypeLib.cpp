/*
 * Builds type libraries in memory from descriptor tables, answers ITypeLib and ITypeInfo calls
 * from them, and records them in the registry. CreateTypeLibFromDesc copies the tables into a
 * TypeLibImpl, which owns a TypeInfoImpl for each type, and files it in a process-wide map. Type
 * infos pass their reference counting to the library, so a pointer to either keeps the whole set
 * alive. Types refer to one another by their index in the library. LoadRegTypeLib needs both a
 * registry key and a library already created in this process; it does not open the recorded file.
 */
#include "platform/com/TypeLib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Text.h"
#include "platform/com/Registry.h"
#include "platform/com/SimpleObject.h"

namespace {

// ---- The library's own copy of a table -----------------------------------------------------

struct ParamInfo {
    std::string name;
    VARTYPE type;
};

// A method or a property of an interface, told apart by `kind`. Both sorts share one list in
// descriptor order, and Nth gives each its own numbering.
struct MemberInfo {
    DISPID dispid;
    std::string name;
    MemberKind kind;
    VARTYPE type;
    std::vector<ParamInfo> params;
    std::string help;
    // Tells a help string that is present but empty from one that is absent, a difference that
    // `help` alone loses because Text turns null into "".
    bool hasHelp;
};

// One interface a class implements or fires events through; the source flag marks the latter.
struct ImplInfo {
    HREFTYPE type;  // index of the interface in the library
    INT flags;
};

// Serves both kinds of type: an interface leaves `impls` empty and a class leaves `members` empty.
// Queries for the other kind's contents therefore run into the ordinary "not found" answers
// without a check of the kind.
struct TypeData {
    TYPEKIND kind;
    GUID guid;
    std::string name;
    std::string help;
    WORD flags;
    std::vector<MemberInfo> members;  // of an interface
    std::vector<ImplInfo> impls;      // of a class
};

// std::string cannot be built from a null pointer, and descriptor strings may be null.
std::string Text(const char* s) { return s ? s : ""; }

// Copies names, help texts and parameters into strings of its own, so the type info does not point
// back into the descriptor.
TypeData CopyInterface(const InterfaceDesc& desc) {
    TypeData t{TKIND_DISPATCH, desc.iid, Text(desc.name), Text(desc.helpString), TYPEFLAG_FDISPATCHABLE, {}, {}};
    for (const auto& m : desc.members) {
        MemberInfo info{m.dispid, Text(m.name), m.kind, m.type, {}, Text(m.helpString), m.helpString != nullptr};
        for (const auto& p : m.params) info.params.push_back(ParamInfo{Text(p.name), p.type});
        t.members.push_back(std::move(info));
    }
    return t;
}

BSTR Bstr(const std::string& s) { return SysAllocStringFromUtf8(s.c_str()); }

class TypeLibImpl;

// Answers questions about one type from its copied data. It has no reference count of its own and
// is deleted by the library's vector, not by Release.
class TypeInfoImpl final : public ITypeInfo {
  public:
    TypeInfoImpl(TypeLibImpl* lib, UINT index, TypeData data) : m_lib(lib), m_index(index), m_data(std::move(data)) {}

    const TypeData& Data() const { return m_data; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override { return AnswerInterfaces<ITypeInfo>(this, riid, ppv); }
    // A type info lives and dies with its library.
    ULONG AddRef() override;
    ULONG Release() override;

    // The caller gives the structure back through ReleaseTypeAttr, which deletes it. The two
    // counts bound the indexes that GetFuncDesc and GetVarDesc accept, since all three use the
    // same split by kind.
    HRESULT GetTypeAttr(TYPEATTR** attr) override {
        if (!attr) return E_INVALIDARG;
        auto* a = new (std::nothrow) TYPEATTR{};
        if (!a) return E_OUTOFMEMORY;
        a->guid = m_data.guid;
        a->typekind = m_data.kind;
        a->cFuncs = static_cast<WORD>(Count(MemberKind::Method));
        a->cVars = static_cast<WORD>(Count(MemberKind::Property));
        a->cImplTypes = static_cast<WORD>(m_data.impls.size());
        a->wTypeFlags = m_data.flags;
        FillVersion(*a);
        *attr = a;
        return S_OK;
    }
    void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }

    HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) override {
        if (!desc) return E_INVALIDARG;
        const MemberInfo* m = Nth(MemberKind::Method, index);
        // `index` counts methods alone, so a property standing between two methods does not use up
        // a number.
        if (!m) return TYPE_E_ELEMENTNOTFOUND;
        auto* f = new (std::nothrow) FUNCDESC{};
        if (!f) return E_OUTOFMEMORY;
        f->memid = m->dispid;
        f->funckind = FUNC_DISPATCH;
        f->invkind = INVOKE_FUNC;
        f->cParams = static_cast<SHORT>(m->params.size());
        // Without parameters the array pointer stays null from the value initialisation, and
        // ReleaseFuncDesc can still pass it to delete[].
        if (!m->params.empty()) {
            f->lprgelemdescParam = new (std::nothrow) ELEMDESC[m->params.size()];
            if (!f->lprgelemdescParam) {
                // The descriptor is not yet in the caller's hands, so it has to be freed here.
                delete f;
                return E_OUTOFMEMORY;
            }
            for (std::size_t i = 0; i < m->params.size(); ++i) f->lprgelemdescParam[i].tdesc.vt = m->params[i].type;
        }
        // A method without a result is described with VT_EMPTY in the table but reported as
        // VT_VOID. Property types in GetVarDesc are passed on as they are.
        f->elemdescFunc.tdesc.vt = m->type == VT_EMPTY ? static_cast<VARTYPE>(VT_VOID) : m->type;
        *desc = f;
        return S_OK;
    }
    void ReleaseFuncDesc(FUNCDESC* desc) override {
        if (!desc) return;
        // The parameter array is a separate allocation made by GetFuncDesc, so it goes before the
        // structure that points to it.
        delete[] desc->lprgelemdescParam;
        delete desc;
    }

    HRESULT GetVarDesc(UINT index, VARDESC** desc) override {
        if (!desc) return E_INVALIDARG;
        const MemberInfo* m = Nth(MemberKind::Property, index);
        if (!m) return TYPE_E_ELEMENTNOTFOUND;
        auto* v = new (std::nothrow) VARDESC{};
        if (!v) return E_OUTOFMEMORY;
        v->memid = m->dispid;
        v->varkind = VAR_DISPATCH;
        v->elemdescVar.tdesc.vt = m->type;
        *desc = v;
        return S_OK;
    }
    void ReleaseVarDesc(VARDESC* desc) override { delete desc; }

    // Gives the member's name first and its parameters' names after it in order. For a method with
    // two parameters, maxNames 2 yields the method and the first parameter, with count 2. The
    // strings are new and belong to the caller.
    HRESULT GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) override {
        if (!names || !count) return E_INVALIDARG;
        *count = 0;
        const MemberInfo* m = ById(memid);
        if (!m) return TYPE_E_ELEMENTNOTFOUND;
        std::vector<const std::string*> all{&m->name};
        for (const auto& p : m->params) all.push_back(&p.name);
        // Extra names are cut off without an error; `count` tells how many slots were filled.
        UINT n = std::min<UINT>(maxNames, static_cast<UINT>(all.size()));
        for (UINT i = 0; i < n; ++i) names[i] = Bstr(*all[i]);
        *count = n;
        return S_OK;
    }

    HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) override {
        const std::string* n = &m_data.name;
        const std::string* doc = &m_data.help;
        bool hasDoc = !m_data.help.empty();
        // MEMBERID_NIL asks about the type itself, for which the defaults above already stand; any
        // other id must belong to a member.
        if (memid != MEMBERID_NIL) {
            const MemberInfo* m = ById(memid);
            if (!m) return TYPE_E_ELEMENTNOTFOUND;
            n = &m->name;
            doc = &m->help;
            hasDoc = m->hasHelp;
        }
        if (name) *name = Bstr(*n);
        // A null text means that there is no help. For a type an empty help string counts as none,
        // while a member follows hasHelp and may return an empty string.
        if (docString) *docString = hasDoc ? Bstr(*doc) : nullptr;
        if (helpContext) *helpContext = 0;
        if (helpFile) *helpFile = nullptr;
        return S_OK;
    }

    // Resolves names[0] as a member and the remaining names as that member's parameters, ignoring
    // ASCII case. Parameter ids are zero-based positions: for a method with parameters "left" and
    // "top", asking for the method and "top" gives its dispid and 1.
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
        if (!names || !ids || count == 0) return E_INVALIDARG;
        // Marks each slot as unresolved first, so that every failure after this point leaves
        // MEMBERID_NIL where no name matched.
        for (UINT i = 0; i < count; ++i) ids[i] = MEMBERID_NIL;
        if (!names[0]) return DISP_E_UNKNOWNNAME;
        std::string wanted = Utf16ToUtf8(names[0]);
        for (const auto& m : m_data.members) {
            if (!EqualsNoCase(wanted, m.name)) continue;
            ids[0] = m.dispid;
            HRESULT hr = S_OK;
            for (UINT i = 1; i < count; ++i) {
                std::string param = names[i] ? Utf16ToUtf8(names[i]) : std::string();
                for (std::size_t p = 0; p < m.params.size(); ++p)
                    if (EqualsNoCase(param, m.params[p].name)) ids[i] = static_cast<MEMBERID>(p);
                // One unknown parameter does not end the search: the later names are still
                // resolved, and the error is returned together with the ids that were found.
                if (ids[i] == MEMBERID_NIL) hr = DISP_E_UNKNOWNNAME;
            }
            return hr;
        }
        return DISP_E_UNKNOWNNAME;
    }

    HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* argErr) override {
        if (!instance) return E_INVALIDARG;
        // `instance` arrives untyped, so it must be exactly an IDispatch pointer. A pointer to
        // another base of the same object would be misread by this cast. The type info adds no
        // checking of its own against the member table.
        return static_cast<IDispatch*>(instance)->Invoke(memid, IID_NULL, 0, flags, params, result, excep, argErr);
    }

    HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
        if (!flags) return E_INVALIDARG;
        if (index >= m_data.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
        *flags = m_data.impls[index].flags;
        return S_OK;
    }
    // The value handed out is an index into the library, to be passed to GetRefTypeInfo of a type
    // info from the same library.
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
        if (!ref) return E_INVALIDARG;
        if (index >= m_data.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
        *ref = m_data.impls[index].type;
        return S_OK;
    }
    HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override;
    HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override;

  private:
    std::size_t Count(MemberKind kind) const {
        std::size_t n = 0;
        for (const auto& m : m_data.members) n += m.kind == kind;
        return n;
    }
    // Finds the member at position `index` among those of one kind. The countdown runs just on a
    // matching kind, because && skips its right side otherwise. With method, property, method and
    // index 1, the first method lowers it to 0, the property is passed over and the second method
    // is returned.
    const MemberInfo* Nth(MemberKind kind, UINT index) const {
        for (const auto& m : m_data.members)
            if (m.kind == kind && index-- == 0) return &m;
        return nullptr;
    }
    // Method and property ids are searched together; if two members share an id, the first one
    // wins.
    const MemberInfo* ById(MEMBERID id) const {
        for (const auto& m : m_data.members)
            if (m.dispid == id) return &m;
        return nullptr;
    }
    void FillVersion(TYPEATTR& a) const;

    // A bare pointer on purpose of ownership: the library owns this object, so a counted reference
    // back would form a cycle and neither would be freed.
    TypeLibImpl* m_lib;
    // Equals this object's position in the library's m_types, as set by Add.
    UINT m_index;
    TypeData m_data;
};

// Owns the type infos and carries the one reference count they share. Types are added while one of
// the two create functions builds the library, before any other thread can reach it, so later
// reads of m_types take no lock.
class TypeLibImpl final : public CSimpleObject<ITypeLib> {
  public:
    TypeLibImpl(GUID libid, std::string name, std::string help, WORD major, WORD minor, LCID lcid)
        : m_libid(libid),
          m_name(std::move(name)),
          m_help(std::move(help)),
          m_major(major),
          m_minor(minor),
          m_lcid(lcid) {}

    HREFTYPE Add(TypeData data) {
        auto index = static_cast<UINT>(m_types.size());
        // Held through unique_ptr so that a type info stays at its address when the vector grows.
        // The index must be taken before the push, so that it names the new element.
        m_types.push_back(std::make_unique<TypeInfoImpl>(this, index, std::move(data)));
        return index;
    }
    // The interface with `iid`, added when the library does not list it yet.
    HREFTYPE InterfaceRef(const InterfaceDesc& desc) {
        for (const auto& t : m_types)
            if (t->Data().kind == TKIND_DISPATCH && t->Data().guid == desc.iid) return IndexOf(t.get());
        return Add(CopyInterface(desc));
    }
    // Translates a stored type info back to its index. InterfaceRef passes pointers taken from
    // m_types, so its search finds a match.
    HREFTYPE IndexOf(const TypeInfoImpl* t) const {
        for (std::size_t i = 0; i < m_types.size(); ++i)
            if (m_types[i].get() == t) return static_cast<HREFTYPE>(i);
        return 0;
    }

    GUID Libid() const { return m_libid; }
    WORD Major() const { return m_major; }
    WORD Minor() const { return m_minor; }
    LCID Lcid() const { return m_lcid; }

    UINT GetTypeInfoCount() override { return static_cast<UINT>(m_types.size()); }
    HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        if (index >= m_types.size()) return TYPE_E_ELEMENTNOTFOUND;
        // QueryInterface adds a reference, and for a type info that reference lands on the
        // library. The caller may then release the library pointer and still use the type info.
        return m_types[index]->QueryInterface(IID_PPV_ARGS(info));
    }
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
        if (!kind) return E_INVALIDARG;
        if (index >= m_types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *kind = m_types[index]->Data().kind;
        return S_OK;
    }
    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        for (const auto& t : m_types)
            if (t->Data().guid == guid) return t->QueryInterface(IID_PPV_ARGS(info));
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetLibAttr(TLIBATTR** attr) override {
        if (!attr) return E_INVALIDARG;
        auto* a = new (std::nothrow) TLIBATTR{m_libid, m_lcid, SYS_WIN64, m_major, m_minor, 0};
        if (!a) return E_OUTOFMEMORY;
        *attr = a;
        return S_OK;
    }
    void ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }
    HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) override {
        // A negative index means the library itself; from 0 upwards the question goes to that
        // type, with MEMBERID_NIL selecting its own texts.
        if (index >= 0) {
            if (static_cast<std::size_t>(index) >= m_types.size()) return TYPE_E_ELEMENTNOTFOUND;
            return m_types[static_cast<std::size_t>(index)]->GetDocumentation(MEMBERID_NIL, name, docString,
                                                                              helpContext, helpFile);
        }
        if (name) *name = Bstr(m_name);
        if (docString) *docString = m_help.empty() ? nullptr : Bstr(m_help);
        if (helpContext) *helpContext = 0;
        if (helpFile) *helpFile = nullptr;
        return S_OK;
    }

  private:
    // Private, so the object cannot be deleted or put on the stack from outside; it ends through
    // the last Release, which deletes through the virtual destructor of the base.
    ~TypeLibImpl() override = default;

    GUID m_libid;
    std::string m_name;
    std::string m_help;
    WORD m_major;
    WORD m_minor;
    LCID m_lcid;
    std::vector<std::unique_ptr<TypeInfoImpl>> m_types;
};

// Defined down here because the class body above sees TypeLibImpl just as a forward declaration.
ULONG TypeInfoImpl::AddRef() { return m_lib->AddRef(); }
ULONG TypeInfoImpl::Release() { return m_lib->Release(); }

// A type reference is the index itself, so no translation is needed, and GetTypeInfo does the
// range check.
HRESULT TypeInfoImpl::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) { return m_lib->GetTypeInfo(ref, info); }

HRESULT TypeInfoImpl::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
    if (!lib) return E_INVALIDARG;
    *lib = m_lib;
    m_lib->AddRef();
    if (index) *index = m_index;
    return S_OK;
}

void TypeInfoImpl::FillVersion(TYPEATTR& a) const {
    a.lcid = m_lib->Lcid();
    a.wMajorVerNum = m_lib->Major();
    a.wMinorVerNum = m_lib->Minor();
}

// ---- Libraries made in this process, for LoadRegTypeLib ------------------------------------

using LibKey = std::tuple<GUID, WORD, WORD>;

// Compares the library id first, then major, then minor as one pair. Within one id and major
// version the minor versions thus ascend, which LoadRegTypeLib relies on when it walks the map
// backwards.
struct LibKeyLess {
    bool operator()(const LibKey& a, const LibKey& b) const {
        const GUID& x = std::get<0>(a);
        const GUID& y = std::get<0>(b);
        auto gx = std::tie(x.Data1, x.Data2, x.Data3, x.Data4);
        auto gy = std::tie(y.Data1, y.Data2, y.Data3, y.Data4);
        if (gx != gy) return gx < gy;
        return std::tie(std::get<1>(a), std::get<2>(a)) < std::tie(std::get<1>(b), std::get<2>(b));
    }
};

// The list's lock: a leaf lock. Both are never destroyed, like the other process-wide tables.
std::mutex& LibraryLock() {
    static auto* const lock = new std::mutex;
    return *lock;
}
// Access needs LibraryLock held. The map keeps a counted reference to each library in it, so these
// stay alive after their creators have released them.
std::map<LibKey, CComPtr<ITypeLib>, LibKeyLess>& Libraries() {
    static auto* const libraries = new std::map<LibKey, CComPtr<ITypeLib>, LibKeyLess>;
    return *libraries;
}

// Both parts are written in hexadecimal: version 1.10 becomes "1.a". Registering, loading and
// unregistering must all build the key through this function, or they would miss one another's
// keys. The longest result, "ffff.ffff", fits the buffer.
std::string VersionText(WORD major, WORD minor) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x.%x", major, minor);
    return buf;
}

// Hexadecimal without leading zeros or prefix: 1033 becomes "409".
std::string LcidText(LCID lcid) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", lcid);
    return buf;
}

// "/opt/a.tlb" gives "/opt", "/a.tlb" gives "/" because cutting at position 0 would leave nothing,
// and a bare "a.tlb" gives the current folder.
std::string ParentFolder(const std::string& file) {
    std::size_t cut = file.rfind('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : file.substr(0, cut);
}

bool SetText(const std::string& key, const char* valueName, const std::string& text) {
    // The size counts the terminating zero, which the registry stores as part of a REG_SZ value. A
    // null valueName writes the key's default value.
    return RegSetKeyValueA(HKEY_CLASSES_ROOT, key.c_str(), valueName, REG_SZ, text.c_str(),
                           static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

// Reads a string value of up to 255 bytes, its zero included. A longer value, another type or a
// missing key gives false and leaves `out` alone.
bool ReadText(const std::string& key, const char* valueName, std::string& out) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
    char buf[256] = {};
    DWORD size = sizeof buf - 1, type = 0;
    bool ok = RegQueryValueExA(k, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
              type == REG_SZ;
    RegCloseKey(k);
    // The stored bytes may or may not end with a zero, so the length is bounded by the size read
    // and cut at the first zero within it.
    if (ok) out.assign(buf, strnlen(buf, size));
    return ok;
}

// Prefers the help text and falls back to the name when the help is null or empty. Index -1
// describes the library, other values one of its types.
std::string Documentation(ITypeLib* lib, INT index) {
    BSTR name = nullptr, doc = nullptr;
    if (FAILED(lib->GetDocumentation(index, &name, &doc, nullptr, nullptr))) return {};
    std::string text = SysStringToUtf8(SysStringLen(doc) ? doc : name);
    SysFreeString(name);
    SysFreeString(doc);
    return text;
}

std::string Name(ITypeLib* lib, INT index) {
    BSTR name = nullptr;
    if (FAILED(lib->GetDocumentation(index, &name, nullptr, nullptr, nullptr))) return {};
    std::string text = SysStringToUtf8(name);
    SysFreeString(name);
    return text;
}

}  // namespace

HRESULT CreateTypeLibFromDesc(const TypeLibDesc& desc, ITypeLib** lib) {
    if (!lib) return E_INVALIDARG;
    *lib = nullptr;
    auto* impl = new (std::nothrow) TypeLibImpl(desc.libid, Text(desc.name), Text(desc.helpString), desc.majorVersion,
                                                desc.minorVersion, desc.lcid);
    if (!impl) return E_OUTOFMEMORY;
    CComPtr<ITypeLib> keep;
    // The new object already holds its creator's reference. Attach takes that one over without
    // adding another, so early exits release it.
    keep.Attach(impl);
    for (const InterfaceDesc* i : desc.interfaces)
        if (i) impl->InterfaceRef(*i);
    for (const auto& c : desc.classes) {
        // The class is added after the interfaces it refers to. With one listed interface, and a
        // class that uses it and also names an unlisted event source, the indexes are 0 for the
        // interface, 1 for the source and 2 for the class, whose references are then 0 and 1.
        TypeData t{TKIND_COCLASS, c.clsid, Text(c.name), Text(c.helpString), c.typeFlags, {}, {}};
        if (c.defaultInterface)
            t.impls.push_back(ImplInfo{impl->InterfaceRef(*c.defaultInterface), IMPLTYPEFLAG_FDEFAULT});
        if (c.defaultSource)
            t.impls.push_back(
                ImplInfo{impl->InterfaceRef(*c.defaultSource), IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE});
        impl->Add(std::move(t));
    }
    {
        std::lock_guard<std::mutex> lock(LibraryLock());
        // Filed once it is complete, so LoadRegTypeLib cannot see a half-built library. A later
        // library with the same id and version takes the place of the earlier one in the map.
        Libraries()[LibKey{desc.libid, desc.majorVersion, desc.minorVersion}] = keep;
    }
    *lib = keep.Detach();
    return S_OK;
}

// Wraps a single interface in a private library, since a type info cannot exist without one. That
// library has version 1.0 and is not put in the map, so LoadRegTypeLib cannot find it.
HRESULT CreateTypeInfoFromDesc(const InterfaceDesc& desc, ITypeInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    auto* impl = new (std::nothrow) TypeLibImpl(GUID_NULL, Text(desc.name), Text(desc.helpString), 1, 0, 0);
    if (!impl) return E_OUTOFMEMORY;
    CComPtr<ITypeLib> keep;
    keep.Attach(impl);
    // GetTypeInfo adds its reference before `keep` releases the creator's, so the library lives on
    // for as long as the returned type info is held.
    return impl->GetTypeInfo(impl->InterfaceRef(desc), info);
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID, ITypeLib** lib) {
    if (!lib) return E_INVALIDARG;
    *lib = nullptr;
    HKEY key = nullptr;
    std::string path = "TypeLib\\" + GuidToString(libid) + "\\" + VersionText(major, minor);
    // The key must exist for exactly the version asked for, even though a newer minor version may
    // be returned below. The key is merely probed: its values are not read.
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return TYPE_E_LIBNOTREGISTERED;
    RegCloseKey(key);
    std::lock_guard<std::mutex> lock(LibraryLock());
    // The newest minor version of the same major version that is at least the one asked for.
    auto& libs = Libraries();
    // Going backwards meets the highest minor version first. With 1.1 and 1.5 in the map, a
    // request for 1.1 gets 1.5, provided that the 1.1 key is registered.
    for (auto it = libs.rbegin(); it != libs.rend(); ++it) {
        const auto& [id, maj, min] = it->first;
        if (id == libid && maj == major && min >= minor) {
            *lib = it->second;
            (*lib)->AddRef();
            return S_OK;
        }
    }
    // The version is registered, but no suitable library has been created in this process, which
    // callers can tell apart from TYPE_E_LIBNOTREGISTERED.
    return TYPE_E_CANTLOADLIBRARY;
}

HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) {
    if (!lib || !fullPath) return E_INVALIDARG;
    TLIBATTR* attr = nullptr;
    HRESULT hr = lib->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    // Copied by value so that the structure can be given back at once, whatever way the function
    // returns later.
    TLIBATTR a = *attr;
    lib->ReleaseTLibAttr(attr);

    std::string file = Utf16ToUtf8(fullPath);
    std::string libText = GuidToString(a.guid);
    std::string version = VersionText(a.wMajorVerNum, a.wMinorVerNum);
    std::string base = "TypeLib\\" + libText + "\\" + version;
    // Each && stops at the first failed write, and `ok` then keeps the interface loop from
    // starting.
    bool ok = SetText(base, nullptr, Documentation(lib, -1)) && SetText(base + "\\FLAGS", nullptr, "0") &&
              SetText(base + "\\HELPDIR", nullptr, helpDir ? Utf16ToUtf8(helpDir) : ParentFolder(file)) &&
              SetText(base + "\\" + LcidText(a.lcid) + "\\linux", nullptr, file);
    for (UINT i = 0; ok && i < lib->GetTypeInfoCount(); ++i) {
        TYPEKIND kind;
        // Classes get no key under Interface, so they are passed over here.
        if (FAILED(lib->GetTypeInfoType(i, &kind)) || (kind != TKIND_DISPATCH && kind != TKIND_INTERFACE)) continue;
        CComPtr<ITypeInfo> info;
        TYPEATTR* t = nullptr;
        if (FAILED(lib->GetTypeInfo(i, &info)) || FAILED(info->GetTypeAttr(&t))) continue;
        // These two values under the TypeLib subkey, library id and version, are what
        // UnRegisterTypeLib later uses to recognise the interface as belonging to this library.
        std::string key = "Interface\\" + GuidToString(t->guid);
        info->ReleaseTypeAttr(t);
        ok = SetText(key, nullptr, Name(lib, static_cast<INT>(i))) &&
             SetText(key + "\\ProxyStubClsid32", nullptr, "{00020420-0000-0000-C000-000000000046}") &&
             SetText(key + "\\TypeLib", nullptr, libText) && SetText(key + "\\TypeLib", "Version", version);
    }
    if (!ok) {
        // Called to take back what was written so far. Its own result is dropped, because the
        // caller is told TYPE_E_REGISTRYACCESS either way.
        UnRegisterTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, a.syskind);
        return TYPE_E_REGISTRYACCESS;
    }
    return S_OK;
}

// Removes one version of a library together with the interfaces registered for it. Other versions
// keep their keys, and a version that is not registered gives TYPE_E_REGISTRYACCESS before
// anything is deleted.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID, SYSKIND) {
    std::string libText = GuidToString(libid);
    std::string version = VersionText(major, minor);
    std::string libKey = "TypeLib\\" + libText;
    std::string base = libKey + "\\" + version;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, base.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return TYPE_E_REGISTRYACCESS;
    RegCloseKey(key);

    // The library's interfaces are those whose TypeLib key names it with this version.
    std::vector<std::string> interfaces;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "Interface", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char name[256];
        // The names are gathered first and deleted after the loop. Deleting during the enumeration
        // would move the following keys down by one index, so the next step would skip a key.
        for (DWORD i = 0;; ++i) {
            // Set again for each call, because the call overwrites it with the length of the name
            // it found.
            DWORD size = sizeof name;
            LONG r = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (r == ERROR_NO_MORE_ITEMS) break;
            if (r != ERROR_SUCCESS) continue;
            std::string sub = std::string("Interface\\") + name;
            std::string owner, ownerVersion;
            // Both id and version must match. An interface that has since been registered for
            // another version of the library is left in place.
            if (ReadText(sub + "\\TypeLib", nullptr, owner) && EqualsNoCase(owner, libText) &&
                ReadText(sub + "\\TypeLib", "Version", ownerVersion) && EqualsNoCase(ownerVersion, version))
                interfaces.push_back(sub);
        }
        RegCloseKey(key);
    }
    bool ok = true;
    // The deletion stands before `&& ok`, so it still runs after an earlier one has failed and as
    // much as possible is removed.
    for (const auto& sub : interfaces) ok = RegDeleteTreeA(HKEY_CLASSES_ROOT, sub.c_str()) == ERROR_SUCCESS && ok;
    ok = RegDeleteTreeA(HKEY_CLASSES_ROOT, base.c_str()) == ERROR_SUCCESS && ok;
    // The library's own key goes once no version is left below it. If enumeration at index 0 still
    // finds a subkey, another version is registered and the key stays.
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, libKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char name[256];
        DWORD size = sizeof name;
        bool empty = RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
        RegCloseKey(key);
        if (empty) ok = RegDeleteTreeA(HKEY_CLASSES_ROOT, libKey.c_str()) == ERROR_SUCCESS && ok;
    }
    return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}
