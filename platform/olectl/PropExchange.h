#pragma once
// Property exchange: one routine (COleControl::DoPropExchange) loads, saves and resets a
// control's persisted properties; the exchange object says which of the three it does.
#include "platform/com/Moniker.h"

class CPropExchange {
  public:
    virtual ~CPropExchange() = default;

    // True when loading or resetting (values flow into the control).
    BOOL IsLoading() const { return m_bLoading; }
    // The version loaded by ExchangeVersion (the current version when saving or resetting).
    DWORD GetVersion() const { return m_dwVersion; }

    // "_Version": loading reads it into `versionLoaded` (the default when missing); saving
    // writes `defaultVersion`, the control's current version.
    virtual BOOL ExchangeVersion(DWORD& versionLoaded, DWORD defaultVersion, BOOL convert);
    // One long property: loading reads it (the default when missing or unreadable), saving
    // writes it, resetting sets the default.
    virtual BOOL ExchangeLong(const char* name, LONG& value, LONG defaultValue) = 0;

  protected:
    explicit CPropExchange(BOOL loading) : m_bLoading(loading) {}

    BOOL m_bLoading;
    DWORD m_dwVersion = 0;
};

BOOL PX_Long(CPropExchange* px, const char* name, LONG& value, LONG defaultValue);

// Loads from or saves into a property bag (the host's design data). Saving writes every
// exchanged property.
class CPropbagPropExchange : public CPropExchange {
  public:
    CPropbagPropExchange(IPropertyBag* bag, BOOL loading) : CPropExchange(loading), m_bag(bag) {}
    BOOL ExchangeLong(const char* name, LONG& value, LONG defaultValue) override;

  private:
    IPropertyBag* m_bag;  // the caller's; no reference taken
};

// Resets every exchanged property to its default.
class CResetPropExchange : public CPropExchange {
  public:
    CResetPropExchange() : CPropExchange(TRUE) {}
    BOOL ExchangeLong(const char* name, LONG& value, LONG defaultValue) override;
};
