/*
 * Allocates, measures and frees length-prefixed UTF-16 strings, and wraps malloc and free as task
 * memory. The string allocators end in SysAllocStringLen, which alone lays out the block; the
 * length and free functions step back from the character pointer to that block's start, so they
 * accept only strings made here.
 */
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/base/Text.h"
#include "platform/com/Automation.h"

namespace {

// The byte length sits in the 4 bytes before the characters.
std::uint32_t* Header(BSTR text) { return reinterpret_cast<std::uint32_t*>(text) - 1; }

std::size_t Length(const OLECHAR* text) {
    std::size_t n = 0;
    while (text[n]) ++n;
    return n;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Keeps the byte count, with the length field and the terminator added, within 32 bits.
    constexpr UINT kMaxLength = (std::numeric_limits<std::uint32_t>::max() - 8) / sizeof(OLECHAR);
    if (length > kMaxLength) return nullptr;
    std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
    auto* block = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    // The stored length leaves out the terminator: "abc" stores 6.
    block[0] = static_cast<std::uint32_t>(bytes);
    auto* chars = reinterpret_cast<OLECHAR*>(block + 1);
    if (text)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    std::size_t n = Length(text);
    if (n > std::numeric_limits<UINT>::max()) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(n));
}

BSTR SysAllocStringFromUtf8(const char* text) {
    std::u16string wide = Utf8ToUtf16(text ? text : "");
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

void SysFreeString(BSTR text) {
    if (text) std::free(Header(text));
}

UINT SysStringByteLen(BSTR text) { return text ? *Header(text) : 0; }

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

BOOL SysReAllocString(BSTR* slot, const OLECHAR* text) {
    if (!slot) return FALSE;
    // Copies first: `text` may point into the string being replaced.
    BSTR copy = text ? SysAllocString(text) : SysAllocStringLen(nullptr, 0);
    // When allocation fails the old string stays in place. Null text yields an empty string, not a
    // null one.
    if (!copy) return FALSE;
    SysFreeString(*slot);
    *slot = copy;
    return TRUE;
}

std::string SysStringToUtf8(BSTR text) {
    // The length comes from the header, so zeros inside the string survive.
    return Utf16ToUtf8(std::u16string_view(text ? text : u"", SysStringLen(text)));
}

// A request for 0 bytes still gets a block, so null means failure alone.
void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(void* p) { std::free(p); }
