#pragma once
// The toolkit's font object for late binding: a control's font served with the members of the
// standard font interface, by their dispatch identifiers. Bound to its owner it reads the
// owner's font at every call and hands every change to the owner at once; once the owner has
// detached it, it keeps the font it showed last. User-interface thread only.
#include <functional>

#include "platform/com/Automation.h"
#include "platform/com/Unknown.h"
#include "platform/toolkit/Dispatch.h"
#include "platform/toolkit/Font.h"

namespace FontDispid {
constexpr DISPID Name = 0;
constexpr DISPID Size = 2;  // points, a double
constexpr DISPID Bold = 3;
constexpr DISPID Italic = 4;
constexpr DISPID Underline = 5;
constexpr DISPID Strikethrough = 6;
constexpr DISPID Weight = 7;
}  // namespace FontDispid

class FontDispatch : public CUnknown, public IDispatch {
public:
    FontDispatch(std::function<StdFont()> read, std::function<void(const StdFont&)> write);
    DECLARE_IUNKNOWN

    void Detach();

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) override;

private:
    StdFont Current() const;
    // Applies `change` to the current font and hands the result on.
    HRESULT Change(const std::function<void(StdFont&)>& change);

    std::function<StdFont()> m_read;
    std::function<void(const StdFont&)> m_write;
    StdFont m_kept;  // what a detached object shows
    DispatchTable m_members;
};

// Reads any font object through those members: the name and the size, and where the object
// has them the weight (else Bold), Italic, Underline and Strikethrough. E_POINTER for none;
// the object's failure when the name or the size cannot be read.
HRESULT FontFromDispatch(IDispatch* font, StdFont* out);
