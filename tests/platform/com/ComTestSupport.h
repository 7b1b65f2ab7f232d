#pragma once
// What the COM layer's tests share: the temporary registry of the shared fixtures and an owning VARIANT.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/com/Automation.h"
#include "tests/fixtures/TestFixtures.h"

// Owns one VARIANT.
class Var {
  public:
    Var() { VariantInit(&m_v); }
    ~Var() { VariantClear(&m_v); }
    // Runs the default constructor first because VariantCopy clears its destination, which must
    // therefore be a valid VARIANT already.
    Var(const Var& other) : Var() { VariantCopy(&m_v, &other.m_v); }
    Var& operator=(const Var& other) {
        VariantCopy(&m_v, &other.m_v);
        return *this;
    }

    static Var I2(SHORT v) {
        return Make(VT_I2, [&](VARIANT& x) { x.iVal = v; });
    }
    static Var I4(LONG v) {
        return Make(VT_I4, [&](VARIANT& x) { x.lVal = v; });
    }
    static Var R4(float v) {
        return Make(VT_R4, [&](VARIANT& x) { x.fltVal = v; });
    }
    static Var R8(double v) {
        return Make(VT_R8, [&](VARIANT& x) { x.dblVal = v; });
    }
    static Var Bool(bool v) {
        return Make(VT_BOOL, [&](VARIANT& x) { x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; });
    }
    static Var Str(const char* utf8) {
        return Make(VT_BSTR, [&](VARIANT& x) { x.bstrVal = SysAllocStringFromUtf8(utf8); });
    }
    static Var NullStr() {
        return Make(VT_BSTR, [](VARIANT& x) { x.bstrVal = nullptr; });
    }
    static Var Null() {
        return Make(VT_NULL, [](VARIANT&) {});
    }
    static Var Empty() { return Var(); }

    // For calls that write a result. Whatever they store is owned by this object and cleared by
    // its destructor.
    VARIANT* get() { return &m_v; }
    const VARIANT* get() const { return &m_v; }
    const VARIANT& operator*() const { return m_v; }
    VARTYPE vt() const { return m_v.vt; }

    // "I4 5", "BSTR \"x\"" ...: for comparisons and failure messages.
    std::string Describe() const {
        switch (m_v.vt) {
            case VT_EMPTY:
                return "EMPTY";
            case VT_NULL:
                return "NULL";
            case VT_I2:
                return "I2 " + std::to_string(m_v.iVal);
            case VT_I4:
                return "I4 " + std::to_string(m_v.lVal);
            case VT_R4: {
                std::ostringstream s;
                // Nine significant digits for a float and seventeen for a double are enough to
                // tell any two different values apart.
                s.precision(9);
                s << "R4 " << m_v.fltVal;
                return s.str();
            }
            case VT_R8: {
                std::ostringstream s;
                s.precision(17);
                s << "R8 " << m_v.dblVal;
                return s.str();
            }
            case VT_BOOL:
                return "BOOL " + std::to_string(m_v.boolVal);
            case VT_BSTR:
                return m_v.bstrVal ? "BSTR \"" + SysStringToUtf8(m_v.bstrVal) + "\"" : "BSTR null";
            case VT_DISPATCH:
                return "DISPATCH";
            case VT_UNKNOWN:
                return "UNKNOWN";
            default:
                return "vt " + std::to_string(m_v.vt);
        }
    }

  private:
    template <class F>
    static Var Make(VARTYPE vt, F fill) {
        Var v;
        v.m_v.vt = vt;
        fill(v.m_v);
        return v;
    }
    VARIANT m_v;
};
