/*
 * Gives each test a private registry file and VARIANT values that free themselves. The registry
 * helper works through the COM_REGISTRY environment variable, which the layer under test reads, so
 * two live instances in one process would override each other. The VARIANT wrapper builds typed
 * values, hands out raw pointers for API calls and turns a value into text that tests can compare.
 */
#pragma once
// What the COM layer's tests share: a temporary registry and an owning VARIANT.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/com/Automation.h"

// A registry of its own in a fresh folder, named by COM_REGISTRY for as long as it lives.
class TempRegistry {
public:
    TempRegistry() {
        std::string pattern = (std::filesystem::temp_directory_path() / "com-test-XXXXXX").string();
        // mkdtemp replaces the X's inside the string it is given, so it needs a writable buffer,
        // and it creates the folder. The registry file itself is not created here: a test starts
        // without one.
        m_dir = ::mkdtemp(pattern.data());
        m_file = m_dir / "registry";
        ::setenv("COM_REGISTRY", m_file.c_str(), 1);
    }
    ~TempRegistry() {
        ::unsetenv("COM_REGISTRY");
        std::error_code ec;
        // The error_code overload keeps a failed clean-up from throwing out of the destructor.
        std::filesystem::remove_all(m_dir, ec);
    }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::filesystem::path& Dir() const { return m_dir; }
    const std::filesystem::path& File() const { return m_file; }

    // A file that does not exist reads as an empty string, so Reread on a fresh registry creates
    // an empty file.
    std::string Text() const {
        std::ifstream in(m_file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces the file as another process would: a new file renamed over the old one.
    void Write(const std::string& text) const {
        auto temp = m_dir / "outside-writer";
        {
            // The inner scope closes the stream, and so flushes it, before the rename makes the
            // file visible. The temporary file sits in the same folder because a rename cannot
            // cross file systems.
            std::ofstream out(temp, std::ios::binary);
            out << text;
        }
        std::filesystem::rename(temp, m_file);
    }
    // Makes the layer read the file again, as if another process had rewritten it unchanged.
    void Reread() const { Write(Text()); }

private:
    std::filesystem::path m_dir;
    std::filesystem::path m_file;
};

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

    static Var I2(SHORT v) { return Make(VT_I2, [&](VARIANT& x) { x.iVal = v; }); }
    static Var I4(LONG v) { return Make(VT_I4, [&](VARIANT& x) { x.lVal = v; }); }
    static Var R4(float v) { return Make(VT_R4, [&](VARIANT& x) { x.fltVal = v; }); }
    static Var R8(double v) { return Make(VT_R8, [&](VARIANT& x) { x.dblVal = v; }); }
    // VARIANT_TRUE is -1, so Describe shows a true value as "BOOL -1".
    static Var Bool(bool v) { return Make(VT_BOOL, [&](VARIANT& x) { x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; }); }
    static Var Str(const char* utf8) { return Make(VT_BSTR, [&](VARIANT& x) { x.bstrVal = SysAllocStringFromUtf8(utf8); }); }
    static Var NullStr() { return Make(VT_BSTR, [](VARIANT& x) { x.bstrVal = nullptr; }); }
    static Var Null() { return Make(VT_NULL, [](VARIANT&) {}); }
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
