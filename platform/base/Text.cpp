/*
 * Converts between UTF-8 and UTF-16 one code point at a time and compares text without regard to
 * ASCII case. DecodeUtf8 alone judges what valid UTF-8 is: IsUtf8 and Utf8ToUtf16 both go by the
 * length it returns, and a 0 makes the first fail and the second escape a single byte. Utf16ToUtf8
 * undoes that escape, so narrow text comes back byte for byte after a trip through UTF-16. The
 * functions keep no state between calls.
 */
#include "platform/base/Text.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// A byte b that is not UTF-8 travels as the lone surrogate kEscapeBase + b (b is 0x80..0xFF).
constexpr char32_t kEscapeBase = 0xDC00;

// The code point of the UTF-8 sequence at `at` and its length in bytes; 0 when the bytes there
// are no valid sequence (a bad lead byte, a cut-off or overlong sequence, a surrogate, a code
// point beyond U+10FFFF).
std::size_t DecodeUtf8(std::string_view in, std::size_t at, char32_t* cp) {
    static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    auto b0 = static_cast<unsigned char>(in[at]);
    // The top bits of the lead byte give the number of bytes that follow: 0xC3 >> 5 is 6, so one
    // follows. A continuation byte (0x80..0xBF) or a byte from 0xF8 up matches no case and gives
    // -1.
    int extra = b0 < 0x80 ? 0 : (b0 >> 5) == 6 ? 1 : (b0 >> 4) == 14 ? 2 : (b0 >> 3) == 30 ? 3 : -1;
    if (extra < 0 || at + static_cast<std::size_t>(extra) >= in.size()) return 0;
    char32_t value = extra == 0 ? b0 : (b0 & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) {
        auto b = static_cast<unsigned char>(in[at + k]);
        if ((b & 0xC0) != 0x80) return 0;
        value = (value << 6) | (b & 0x3F);
    }
    // kMin rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
    // Refusing encoded surrogates keeps them from being confused with the escapes Utf8ToUtf16
    // makes.
    if (value < kMin[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return static_cast<std::size_t>(extra) + 1;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200,
        // give 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

template <class C>
C Lower(C c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<C>(c - 'A' + 'a') : c;
}

template <class S>
bool EqualsNoCaseImpl(S a, S b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view in) {
    std::u16string out;
    // Enough for the whole result: one to three bytes become one unit, four bytes two, an escaped
    // byte one.
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        char32_t cp = 0;
        std::size_t length = DecodeUtf8(in, i, &cp);
        if (length == 0) {
            out.push_back(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(in[i])));
            // Only one byte is passed over, so a valid sequence right after a bad byte is still
            // found.
            ++i;
            continue;
        }
        AppendUtf16(out, cp);
        i += length;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        // A pair is tried first, because its second half may lie in U+DC80..U+DCFF and would
        // otherwise be written as an escaped byte.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
            out.push_back(static_cast<char>(c - kEscapeBase));
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

bool IsUtf8(std::string_view text) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = DecodeUtf8(text, i, &cp);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return EqualsNoCaseImpl(a, b); }
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) { return EqualsNoCaseImpl(a, b); }
