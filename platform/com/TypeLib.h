#pragma once
// Type libraries as data. A server describes its dispatch interfaces and classes in a table
// (TypeLibDesc); this layer serves the table as ITypeLib / ITypeInfo (so a host can list the
// members), writes and removes its registration, and implements GetIDsOfNames and Invoke over
// an interface's table (DispatchGetIDsOfNames / DispatchInvoke), so an object only supplies the
// behaviour of each member.
//
// Type-library and type-info objects copy the table: the table may be a temporary, and a host
// may keep them after the server that described them is gone. They are not counted by
// ComObjectCount, so they never keep a server loaded. Every function is callable from any
// thread; the process-wide list of created libraries has a leaf lock of its own.
#include <functional>
#include <string>
#include <vector>

#include "platform/com/Automation.h"

constexpr HRESULT TYPE_E_REGISTRYACCESS = MakeHResult(0x8002801C);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = MakeHResult(0x80029C4A);

// ---- The table a server fills in -----------------------------------------------------------

// A parameter's or a member's type: VT_I2, VT_I4, VT_R4, VT_R8, VT_BOOL, VT_BSTR, VT_DISPATCH,
// VT_UNKNOWN, or VT_VARIANT (the argument is passed on unconverted). A method without a result
// has VT_EMPTY. Optional parameters come last; a caller may leave them out.
struct ParamDesc {
    const char* name;
    VARTYPE type;
    bool optional = false;
};

enum class MemberKind {
    Method,    // invoked with DISPATCH_METHOD (or DISPATCH_PROPERTYGET, as hosts call functions)
    Property,  // read with DISPATCH_PROPERTYGET, written with DISPATCH_PROPERTYPUT
};

struct MemberDesc {
    DISPID dispid;
    const char* name;
    MemberKind kind;
    VARTYPE type;                   // a method's result type or a property's type
    std::vector<ParamDesc> params;  // a method's parameters, or an indexed property's indexes, first first
    const char* helpString = nullptr;
};

struct InterfaceDesc {
    IID iid;
    const char* name;
    const char* helpString;
    std::vector<MemberDesc> members;  // in the order the type info lists them
};

struct CoClassDesc {
    CLSID clsid;
    const char* name;
    const char* helpString;
    const InterfaceDesc* defaultInterface;
    const InterfaceDesc* defaultSource;  // the default event interface, or null
    WORD typeFlags;                      // TYPEFLAG_FCANCREATE, TYPEFLAG_FCONTROL ...
};

struct TypeLibDesc {
    GUID libid;
    const char* name;
    const char* helpString;
    WORD majorVersion;
    WORD minorVersion;
    LCID lcid;
    std::vector<const InterfaceDesc*> interfaces;  // the library's interfaces, then its classes
    std::vector<CoClassDesc> classes;
};

// ---- What a host reads: ITypeLib and ITypeInfo --------------------------------------------

enum TYPEKIND { TKIND_ENUM, TKIND_RECORD, TKIND_MODULE, TKIND_INTERFACE, TKIND_DISPATCH, TKIND_COCLASS };
enum SYSKIND { SYS_WIN16, SYS_WIN32, SYS_MAC, SYS_WIN64 };
enum INVOKEKIND { INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8 };
enum FUNCKIND { FUNC_VIRTUAL, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
enum VARKIND { VAR_PERINSTANCE, VAR_STATIC, VAR_CONST, VAR_DISPATCH };

constexpr WORD TYPEFLAG_FAPPOBJECT = 0x1;
constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr WORD TYPEFLAG_FHIDDEN = 0x10;
constexpr WORD TYPEFLAG_FCONTROL = 0x20;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;
constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
constexpr INT IMPLTYPEFLAG_FSOURCE = 0x2;
constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

using HREFTYPE = DWORD;

struct TYPEDESC {
    VARTYPE vt;  // VT_VOID for a method without a result
};

struct ELEMDESC {
    TYPEDESC tdesc;
};

struct TYPEATTR {
    GUID guid;
    LCID lcid;
    TYPEKIND typekind;
    WORD cFuncs;      // methods (GetFuncDesc)
    WORD cVars;       // properties (GetVarDesc)
    WORD cImplTypes;  // a class's interfaces
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
};

struct FUNCDESC {
    MEMBERID memid;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    SHORT cParams;
    SHORT cParamsOpt;
    ELEMDESC* lprgelemdescParam;
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
};

// A property of a dispatch interface: read and written through Invoke.
struct VARDESC {
    MEMBERID memid;
    VARKIND varkind;
    ELEMDESC elemdescVar;
    WORD wVarFlags;
};

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

struct ITypeLib;

struct ITypeInfo : IUnknown {
    // The caller hands each description back to its Release call.
    virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
    // Methods by index, 0 .. cFuncs - 1; properties by index, 0 .. cVars - 1.
    virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) = 0;
    virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
    virtual HRESULT GetVarDesc(UINT index, VARDESC** desc) = 0;
    virtual void ReleaseVarDesc(VARDESC* desc) = 0;
    // The member's name, then its parameters' names; the caller frees each with SysFreeString.
    virtual HRESULT GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) = 0;
    // Of a member, or of the type itself with MEMBERID_NIL. Any out-parameter may be null.
    virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* docString, DWORD* helpContext,
                                     BSTR* helpFile) = 0;
    virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
    // `instance` is the object's IDispatch; the call goes to its Invoke.
    virtual HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excep, UINT* argErr) = 0;
    // A class's interfaces: their flags (IMPLTYPEFLAG_*) and their type infos.
    virtual HRESULT GetImplTypeFlags(UINT index, INT* flags) = 0;
    virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) = 0;
    virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
};
DECLARE_INTERFACE_IID(ITypeInfo);

struct ITypeLib : IUnknown {
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
    virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
    virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
    virtual HRESULT GetLibAttr(TLIBATTR** attr) = 0;
    virtual void ReleaseTLibAttr(TLIBATTR* attr) = 0;
    // Of the type at `index`, or of the library itself with -1. Any out-parameter may be null.
    virtual HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) = 0;
};
DECLARE_INTERFACE_IID(ITypeLib);

// Makes a type library of `desc`. The library is also remembered for this process, so that
// LoadRegTypeLib finds it once it is registered.
HRESULT CreateTypeLibFromDesc(const TypeLibDesc& desc, ITypeLib** lib);
// The type info of one interface that belongs to no registered library (for a test server or
// an object that describes itself).
HRESULT CreateTypeInfoFromDesc(const InterfaceDesc& desc, ITypeInfo** info);

// The library `libid` of version major.minor: TYPE_E_LIBNOTREGISTERED when the registry does
// not have it, TYPE_E_CANTLOADLIBRARY when no library of this process was made from it.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib);

// Writes HKEY_CLASSES_ROOT\TypeLib\{LIBID}\<major>.<minor> (its name, FLAGS, HELPDIR and
// <lcid>\linux = `fullPath`, the server's file) and HKEY_CLASSES_ROOT\Interface\{IID} for each
// of its interfaces (name, ProxyStubClsid32, TypeLib with Version). `helpDir` may be null (the
// folder of `fullPath`). TYPE_E_REGISTRYACCESS when the registry cannot be written.
HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir);
// Removes what RegisterTypeLib wrote for that library and version (and the library's key when
// no other version is left). TYPE_E_REGISTRYACCESS when the library is not registered.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);

// ---- GetIDsOfNames and Invoke over an interface's table ---------------------------------

// One call as DispatchInvoke hands it to the object, with the arguments already converted to
// the member's parameter types.
struct DispatchCall {
    const MemberDesc* member;
    // DISPATCH_METHOD for a method (however the host invoked it), DISPATCH_PROPERTYGET or
    // DISPATCH_PROPERTYPUT for a property.
    WORD kind;
    // First parameter first, then for a put the new value. A left-out optional argument (or a
    // VT_VARIANT one passed as the "missing" value) is the missing value, unconverted.
    VARIANT* args;
    UINT argCount;
    VARIANT* result;  // VT_EMPTY on entry; converted to the member's type afterwards

    bool Has(UINT i) const { return i < argCount && !IsMissingArg(args[i]); }
    static bool IsMissingArg(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }
    // A put's new value.
    const VARIANT& Value() const { return args[argCount - 1]; }

    // Typed reads of argument `i` (already of the parameter's type).
    LONG Long(UINT i) const { return args[i].lVal; }
    SHORT Short(UINT i) const { return args[i].iVal; }
    float Float(UINT i) const { return args[i].fltVal; }
    double Double(UINT i) const { return args[i].dblVal; }
    bool Bool(UINT i) const { return args[i].boolVal != VARIANT_FALSE; }
    BSTR Bstr(UINT i) const { return args[i].bstrVal; }

    void ReturnShort(SHORT v) {
        result->vt = VT_I2;
        result->iVal = v;
    }
    void ReturnLong(LONG v) {
        result->vt = VT_I4;
        result->lVal = v;
    }
    void ReturnFloat(float v) {
        result->vt = VT_R4;
        result->fltVal = v;
    }
    void ReturnDouble(double v) {
        result->vt = VT_R8;
        result->dblVal = v;
    }
    void ReturnBool(bool v) {
        result->vt = VT_BOOL;
        result->boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    }
    // Takes over `v`.
    void ReturnBstr(BSTR v) {
        result->vt = VT_BSTR;
        result->bstrVal = v;
    }

    // Raises an automation error: the object returns what Raise returns (DISP_E_EXCEPTION) and
    // DispatchInvoke fills the caller's EXCEPINFO with `scode` and `description`.
    HRESULT Raise(SCODE scode, std::string description = {}) {
        exceptionCode = scode;
        exceptionDescription = std::move(description);
        return DISP_E_EXCEPTION;
    }
    SCODE exceptionCode = S_OK;
    std::string exceptionDescription;
};

// The object's side of a member call. Runs on the thread that called Invoke, with no lock of
// this layer held. A C++ exception it lets out becomes DISP_E_EXCEPTION (E_UNEXPECTED, or
// E_OUTOFMEMORY for an allocation failure).
using DispatchHandler = std::function<HRESULT(DispatchCall& call)>;

// Case-insensitive: names[0] is a member, names[1..] that method's parameter names, whose ids
// are their positions. Unknown names get DISPID_UNKNOWN and the result DISP_E_UNKNOWNNAME.
HRESULT DispatchGetIDsOfNames(const InterfaceDesc& desc, LPOLESTR* names, UINT count, DISPID* ids);

// Invoke over `desc`: finds the member (DISP_E_MEMBERNOTFOUND when absent or when the flags do
// not fit it), checks the argument count against the required and optional parameters
// (DISP_E_BADPARAMCOUNT), takes a put's value from the argument named DISPID_PROPERTYPUT or,
// unnamed, the last one (other named arguments: DISP_E_NONAMEDARGS), sees each argument through
// a reference and converts it with VariantChangeType (its failure, DISP_E_TYPEMISMATCH or
// DISP_E_OVERFLOW, or DISP_E_PARAMNOTFOUND for a required one passed as missing, with `argErr`
// = the argument's index in rgvarg), calls `handler`, and converts its result to the
// member's type into `result` (which may be null). When the handler raised an error the result
// is DISP_E_EXCEPTION with `excep` (may be null) filled: scode, description, and the
// interface's name as the source. `riid` must be IID_NULL (else DISP_E_UNKNOWNINTERFACE).
HRESULT DispatchInvoke(const InterfaceDesc& desc, DISPID id, REFIID riid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excep, UINT* argErr, const DispatchHandler& handler);
