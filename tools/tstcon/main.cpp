// tstcon: the control test container. Runs a script of commands, one a line, against objects
// it creates in-process through CoCreateInstance and calls late-bound through IDispatch:
//
//   create NAME PROGID | create NAME {CLSID}
//   call NAME MEMBER [ARG ...]      get NAME MEMBER      put NAME MEMBER ARG
//   wait NAME MEMBER VALUE TIMEOUT_MS                    sleep MS
//   echo TEXT                       release NAME
//
// MEMBER is a name or #DISPID; ARG is an integer, a number with "." or an exponent, true/false,
// or "text" (\" and \\ escape). Blank lines and lines starting with # are ignored. Every
// create, call, get, put and wait prints one line; a failing call prints its HRESULT and the
// script goes on. Exit status: 0 when every line ran, 1 when the script cannot be read, 2 on
// a line that cannot be parsed. Runs on one thread and pumps no user interface.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Text.h"
#include "platform/com/Com.h"

namespace {

constexpr LCID kUserLocale = 0x0400;

// ---- Values -----------------------------------------------------------------------------------

// Owns one VARIANT.
class Value {
  public:
    // Starts as VT_EMPTY, so the destructor can clear it even when nothing was ever stored.
    Value() { VariantInit(&m_v); }
    ~Value() { VariantClear(&m_v); }
    // The delegated constructor has to run first: VariantCopy clears its destination, which must
    // therefore already be a valid VARIANT. The copy owns its own string or object reference.
    Value(const Value& other) : Value() { VariantCopy(&m_v, &other.m_v); }
    Value& operator=(const Value& other) {
        VariantCopy(&m_v, &other.m_v);
        return *this;
    }
    // For filling an empty Value. Writing a new type and pointer over a string held here would
    // leak that string.
    VARIANT* get() { return &m_v; }
    const VARIANT& operator*() const { return m_v; }

  private:
    VARIANT m_v;
};

// Without a precision, to_chars gives the fewest digits that read back to the same T. T therefore
// matters: the float 0.1f prints as 0.1, but widened to double it would print as
// 0.10000000149011612.
template <class T>
std::string Shortest(T value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// Escapes the same two characters that Tokenize unescapes, so printed text can be put back into a
// script unchanged.
std::string QuoteText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// The text serves for output and also as the comparison key of wait, so a change here changes
// which values a wait accepts. The integer types print alike, which lets a VT_I2 result match a
// VT_I4 argument.
std::string Format(const VARIANT& v) {
    char buf[32];
    switch (v.vt) {
        case VT_EMPTY:
            return "empty";
        case VT_NULL:
            return "null";
        case VT_I2:
            return std::to_string(v.iVal);
        case VT_I4:
            return std::to_string(v.lVal);
        case VT_INT:
            return std::to_string(v.intVal);
        case VT_UI1:
            // to_string promotes the byte to int, so it prints as a number and not as a character.
            return std::to_string(v.bVal);
        case VT_UI4:
            return std::to_string(v.ulVal);
        case VT_UINT:
            return std::to_string(v.uintVal);
        case VT_I8:
            return std::to_string(v.llVal);
        case VT_R4:
            return Shortest(v.fltVal);
        case VT_R8:
            return Shortest(v.dblVal);
        case VT_BOOL:
            // VARIANT_TRUE is -1, so the test is for nonzero and not for 1.
            return v.boolVal ? "true" : "false";
        case VT_BSTR:
            return QuoteText(SysStringToUtf8(v.bstrVal));
        case VT_DISPATCH:
        case VT_UNKNOWN:
            // Both object types keep their pointer in the same union storage, so one null test
            // serves for the two.
            return v.punkVal ? "object" : "nothing";
        case VT_ERROR:
            std::snprintf(buf, sizeof buf, "error 0x%08X", static_cast<unsigned>(v.scode));
            return buf;
        default:
            std::snprintf(buf, sizeof buf, "type %u", v.vt);
            return buf;
    }
}

std::string HexResult(HRESULT hr) {
    char buf[16];
    // HRESULT is signed and %X takes an unsigned value, hence the cast. The text needs 11 of the
    // 16 bytes with its terminator.
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

// ---- Parsing ----------------------------------------------------------------------------------

struct Token {
    std::string text;
    // Keeps "5" and "true" in quotes as text where the bare words become a number and a boolean.
    // It also makes "" a real, empty argument.
    bool quoted = false;
};

// Splits a line at blanks; a token that starts with a quote runs to the closing quote.
bool Tokenize(const std::string& line, std::vector<Token>& tokens, std::string& error) {
    // A quote opens text only at the start of a token; inside a bare token it is an ordinary
    // character. On failure, tokens may already hold the earlier part of the line.
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        Token t;
        if (line[i] == '"') {
            t.quoted = true;
            bool closed = false;
            for (++i; i < line.size(); ++i) {
                char c = line[i];
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // Only \" and \\ escape; any other backslash stands for itself (Windows paths).
                if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) c = line[++i];
                t.text.push_back(c);
            }
            // Text that ends in a backslash must double it: "D:\" reads as an escaped quote with
            // no closing one and ends up here.
            if (!closed) {
                error = "unterminated text";
                return false;
            }
            // Refuses "a"b, which would otherwise split silently into two tokens.
            if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
                error = "text must be followed by a blank";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') t.text.push_back(line[i++]);
        }
        tokens.push_back(std::move(t));
    }
    return true;
}

std::optional<long long> ParseInteger(const std::string& s) {
    long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character it cannot use, so the end check is what refuses 2x.
    // A value too large for long long also gives nullopt.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

bool ParseArg(const Token& t, Value& out, std::string& error) {
    // The fields are written directly without clearing, so out must come in empty. Quoted text is
    // handled first, so that its content is never read as a boolean or a number.
    VARIANT* v = out.get();
    if (t.quoted) {
        v->vt = VT_BSTR;
        v->bstrVal = SysAllocStringFromUtf8(t.text.c_str());
        return true;
    }
    if (t.text == "true" || t.text == "false") {
        v->vt = VT_BOOL;
        v->boolVal = t.text == "true" ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    }
    // A dot or an exponent letter picks floating point: 2 becomes VT_I4, while 2.0 and 2e3 become
    // VT_R8. Words without these characters, such as abc, go through the integer branch and fail
    // there.
    if (t.text.find_first_of(".eE") == std::string::npos) {
        auto n = ParseInteger(t.text);
        if (!n) {
            error = "not an argument: " + t.text;
            return false;
        }
        // Parsing into the wider type first lets 99999999999 get this message, where a direct
        // parse into LONG could only fail as a whole.
        if (*n < std::numeric_limits<LONG>::min() || *n > std::numeric_limits<LONG>::max()) {
            error = "integer out of range: " + t.text;
            return false;
        }
        v->vt = VT_I4;
        v->lVal = static_cast<LONG>(*n);
        return true;
    }
    double d = 0;
    const char* first = t.text.data();
    const char* last = first + t.text.size();
    // A leading plus is refused for integers by from_chars, and here for numbers with a fraction,
    // so +1 and +1.5 fail alike.
    if (first != last && *first == '+') {
        error = "not an argument: " + t.text;
        return false;
    }
    auto [end, ec] = std::from_chars(first, last, d);
    // 1e999 fails through ec, 1.5x through the end check.
    if (ec != std::errc() || end != last || !std::isfinite(d)) {
        error = "not an argument: " + t.text;
        return false;
    }
    v->vt = VT_R8;
    v->dblVal = d;
    return true;
}

// ---- Running ----------------------------------------------------------------------------------

class Container {
  public:
    ~Container() { ReleaseAll(); }

    void ReleaseAll() {
        // Erasing the map entry drops the container's reference. Going through m_order releases in
        // creation order; the map by itself would go by name.
        for (auto& name : m_order) m_objects.erase(name);
        m_order.clear();
    }

    void Create(const std::string& name, const std::string& target) {
        Release(name);
        std::u16string wide = Utf8ToUtf16(target);
        CLSID clsid{};
        HRESULT hr =
            target.starts_with("{") ? CLSIDFromString(wide.c_str(), &clsid) : CLSIDFromProgID(wide.c_str(), &clsid);
        CComPtr<IDispatch> object;
        if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object));
        if (SUCCEEDED(hr) && !object) hr = E_NOINTERFACE;
        if (FAILED(hr)) {
            Print(name + " failed " + HexResult(hr));
            return;
        }
        m_objects[name] = object;
        m_order.push_back(name);
        Print(name + " created");
    }

    void Release(const std::string& name) {
        // Releasing an unknown name does nothing and prints nothing, which lets Create call this
        // for every name.
        if (!m_objects.erase(name)) return;
        std::erase(m_order, name);
    }

    // Invokes MEMBER of NAME; prints a failure and returns false when the call fails.
    bool Invoke(const std::string& name, const std::string& member, WORD flags, std::vector<Value> args,
                Value& result) {
        auto it = m_objects.find(name);
        if (it == m_objects.end()) {
            // A name that was never created, or was released, is reported like a call through a
            // null pointer, and the script goes on.
            Print(name + "." + member + " failed " + HexResult(E_POINTER));
            return false;
        }
        // Borrowed: the map entry keeps the reference for the length of the call.
        IDispatch* object = it->second;
        DISPID id = DISPID_UNKNOWN;
        if (member.starts_with("#")) {
            // The optional is dereferenced unchecked, so callers must have passed the member
            // through ValidMember first, as RunLine does.
            id = static_cast<DISPID>(*ParseInteger(member.substr(1)));
        } else {
            // A name the object does not know stays DISPID_UNKNOWN, so the object itself answers
            // the call (DISP_E_MEMBERNOTFOUND).
            std::u16string wide = Utf8ToUtf16(member);
            LPOLESTR names[] = {wide.data()};
            if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, kUserLocale, &id))) id = DISPID_UNKNOWN;
        }
        // Automation passes the arguments last first.
        std::vector<VARIANT> rgvarg;
        // These are bitwise copies that share strings with args, so they must not be cleared, and
        // args has to outlive the call. Add 2 40 is passed as 40, 2.
        for (auto a = args.rbegin(); a != args.rend(); ++a) rgvarg.push_back(**a);
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{rgvarg.data(), nullptr, static_cast<UINT>(rgvarg.size()), 0};
        // Automation expects the new value of a property put as a named argument with
        // DISPID_PROPERTYPUT. The value is then counted in both cArgs and cNamedArgs.
        if (flags & DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &named;
            params.cNamedArgs = 1;
        }
        EXCEPINFO excep{};
        UINT argErr = 0;
        HRESULT hr = object->Invoke(id, IID_NULL, kUserLocale, flags, &params, result.get(), &excep, &argErr);
        // The caller owns the strings a server leaves in EXCEPINFO. They start as null, which
        // SysFreeString ignores, so they can be freed before looking at hr.
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
        if (FAILED(hr)) {
            Print(name + "." + member + " failed " + HexResult(hr));
            return false;
        }
        return true;
    }

    static void Print(const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        // Flushing each line keeps the results so far visible if a later call hangs or brings the
        // process down.
        std::fflush(stdout);
    }

  private:
    // Holds the same names as m_order, each once; Create and Release must change both together.
    std::map<std::string, CComPtr<IDispatch>> m_objects;
    std::vector<std::string> m_order;  // creation order, for the release at the end
};

bool ValidMember(const std::string& member) {
    if (member.empty()) return false;
    if (!member.starts_with("#")) return true;
    // A lone # leaves an empty string, which ParseInteger refuses. The range check makes the cast
    // to DISPID in Invoke lossless.
    auto n = ParseInteger(member.substr(1));
    return n && *n >= std::numeric_limits<DISPID>::min() && *n <= std::numeric_limits<DISPID>::max();
}

// Runs one line; false (with `error`) when it cannot be parsed.
bool RunLine(Container& c, const std::string& line, std::string& error) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') return true;
    std::string rest = line.substr(start);
    if (rest == "echo" || rest.starts_with("echo ") || rest.starts_with("echo\t")) {
        Container::Print(rest.size() > 5 ? rest.substr(5) : std::string());
        return true;
    }
    std::vector<Token> t;
    if (!Tokenize(rest, t, error)) return false;
    for (std::size_t i = 0; i < t.size() && i < 3; ++i) {
        if (t[i].quoted) {
            error = "a command, a name and a member are not quoted";
            return false;
        }
    }
    const std::string& cmd = t[0].text;
    auto need = [&](std::size_t n) {
        if (t.size() == n) return true;
        error = cmd + " takes " + std::to_string(n - 1) + " arguments";
        return false;
    };
    auto member = [&]() {
        if (ValidMember(t[2].text)) return true;
        error = "bad member: " + t[2].text;
        return false;
    };

    if (cmd == "create") {
        if (!need(3)) return false;
        if (t[2].quoted) {
            error = "a ProgID or class identifier is not quoted";
            return false;
        }
        c.Create(t[1].text, t[2].text);
        return true;
    }
    if (cmd == "release") {
        if (!need(2)) return false;
        c.Release(t[1].text);
        return true;
    }
    if (cmd == "sleep") {
        if (!need(2)) return false;
        auto ms = ParseInteger(t[1].text);
        if (t[1].quoted || !ms || *ms < 0) {
            error = "sleep takes milliseconds";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
        return true;
    }
    if (cmd == "call") {
        if (t.size() < 3) {
            error = "call takes a name, a member and its arguments";
            return false;
        }
        if (!member()) return false;
        std::vector<Value> args(t.size() - 3);
        for (std::size_t i = 3; i < t.size(); ++i)
            if (!ParseArg(t[i], args[i - 3], error)) return false;
        Value result;
        if (c.Invoke(t[1].text, t[2].text, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args), result))
            Container::Print(t[1].text + "." + t[2].text + " = " + Format(*result));
        return true;
    }
    if (cmd == "get") {
        if (!need(3) || !member()) return false;
        Value result;
        if (c.Invoke(t[1].text, t[2].text, DISPATCH_PROPERTYGET, {}, result))
            Container::Print(t[1].text + "." + t[2].text + " = " + Format(*result));
        return true;
    }
    if (cmd == "put") {
        if (!need(4) || !member()) return false;
        std::vector<Value> args(1);
        if (!ParseArg(t[3], args[0], error)) return false;
        Value result;
        // A put has no result of its own: the line shows the value that was put.
        if (c.Invoke(t[1].text, t[2].text, DISPATCH_PROPERTYPUT, args, result))
            Container::Print(t[1].text + "." + t[2].text + " = " + Format(*args[0]));
        return true;
    }
    if (cmd == "wait") {
        if (!need(5) || !member()) return false;
        Value expected;
        if (!ParseArg(t[3], expected, error)) return false;
        auto timeout = ParseInteger(t[4].text);
        if (t[4].quoted || !timeout || *timeout < 0) {
            error = "wait takes a timeout in milliseconds";
            return false;
        }
        // Values compare as they print, so 1.25 matches a float 1.25 and 2 an integer 2.
        std::string want = Format(*expected);
        auto begin = std::chrono::steady_clock::now();
        for (;;) {
            Value result;
            if (!c.Invoke(t[1].text, t[2].text, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, result)) break;
            auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
            if (Format(*result) == want) {
                Container::Print(t[1].text + "." + t[2].text + " = " + want + " after " +
                                 std::to_string(elapsed.count()) + " ms");
                break;
            }
            if (elapsed.count() >= *timeout) {
                Container::Print(t[1].text + "." + t[2].text + " timeout");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    error = "unknown command: " + cmd;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: tstcon [SCRIPT]\n");
        return 2;
    }
    std::ifstream file;
    std::istream* in = &std::cin;
    if (argc == 2) {
        file.open(argv[1]);
        if (!file) {
            std::fprintf(stderr, "tstcon: cannot read %s\n", argv[1]);
            return 1;
        }
        in = &file;
    }

    CoInitialize(nullptr);
    int status = 0;
    {
        // Lives in an inner scope so that its object references are gone before CoUninitialize
        // runs.
        Container container;
        std::string line;
        int lineNo = 0;
        while (std::getline(*in, line)) {
            // Blank and comment lines count as well, so the number in an error message is the
            // line's position in the script.
            ++lineNo;
            // getline removes only the newline; in a script with CRLF endings the carriage return
            // would otherwise stick to the last token.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string error;
            if (!RunLine(container, line, error)) {
                std::fprintf(stderr, "tstcon: line %d: %s\n", lineNo, error.c_str());
                status = 2;
                // Leaves the loop without returning, so the objects are still released and
                // CoUninitialize still runs.
                break;
            }
        }
        container.ReleaseAll();
    }
    CoUninitialize();
    return status;
}
