/*
 * Moves a control's version and long values to or from a property bag, or sets them to defaults.
 * Both ExchangeVersion and PX_Long end in the virtual ExchangeLong, so the exchange object picks
 * the direction. GetVersion reports 0 until ExchangeVersion has run.
 */
#include "platform/olectl/PropExchange.h"

#include "platform/base/Text.h"

BOOL CPropExchange::ExchangeVersion(DWORD& versionLoaded, DWORD defaultVersion, BOOL convert) {
    LONG version = static_cast<LONG>(defaultVersion);
    if (m_bLoading) {
        BOOL ok = ExchangeLong("_Version", version, static_cast<LONG>(defaultVersion));
        versionLoaded = static_cast<DWORD>(version);
        // A converting exchange carries the properties forward to the current version.
        m_dwVersion = convert ? defaultVersion : versionLoaded;
        return ok;
    }
    m_dwVersion = defaultVersion;
    versionLoaded = defaultVersion;
    return ExchangeLong("_Version", version, static_cast<LONG>(defaultVersion));
}

BOOL PX_Long(CPropExchange* px, const char* name, LONG& value, LONG defaultValue) {
    return px->ExchangeLong(name, value, defaultValue);
}

BOOL CPropbagPropExchange::ExchangeLong(const char* name, LONG& value, LONG defaultValue) {
    std::u16string wide = Utf8ToUtf16(name);
    VARIANT v;
    VariantInit(&v);
    if (m_bLoading) {
        // Set first, so that a missing bag, a missing property or a failed conversion leaves the
        // default.
        value = defaultValue;
        // The preset type asks the bag for a long; the conversion below still handles another
        // type, such as the text "12" becoming 12.
        v.vt = VT_I4;
        if (!m_bag || FAILED(m_bag->Read(wide.c_str(), &v, nullptr))) return TRUE;
        VARIANT asLong;
        VariantInit(&asLong);
        HRESULT hr = VariantChangeType(&asLong, &v, 0, VT_I4);
        VariantClear(&v);
        if (SUCCEEDED(hr)) value = asLong.lVal;
        return SUCCEEDED(hr);
    }
    if (!m_bag) return FALSE;
    v.vt = VT_I4;
    v.lVal = value;
    return SUCCEEDED(m_bag->Write(wide.c_str(), &v));
}

BOOL CResetPropExchange::ExchangeLong(const char*, LONG& value, LONG defaultValue) {
    value = defaultValue;
    return TRUE;
}
