/*
 * Keeps properties in a vector of key and value pairs, searched from the front without regard to
 * case. Each typed read finds the entry and takes its value if the kind fits, numbers passing
 * through NumberOf. Writes replace an existing entry in place, so a key occurs once and keeps its
 * position.
 */
#include "platform/toolkit/PropertyBag.h"

#include <algorithm>

#include "platform/base/Text.h"
#include "platform/toolkit/Rounding.h"

namespace {

// Gives Booleans, LONGs and doubles as one number type; returns false, leaving *out alone, for a
// string or a font.
bool NumberOf(const PropertyValue& v, double* out) {
    if (auto b = std::get_if<bool>(&v)) {
        *out = *b ? -1.0 : 0.0;  // True is -1 as a number
        return true;
    }
    if (auto l = std::get_if<LONG>(&v)) {
        *out = *l;
        return true;
    }
    if (auto d = std::get_if<double>(&v)) {
        *out = *d;
        return true;
    }
    return false;
}

}  // namespace

// The pointer leads into the vector, so it holds only until the next write.
const PropertyValue* PropertyBag::Find(std::string_view key) const {
    for (const auto& [k, v] : m_values)
        if (EqualsNoCase(k, key)) return &v;
    return nullptr;
}

PropertyValue PropertyBag::ReadProperty(std::string_view key, const PropertyValue& def) const {
    const PropertyValue* v = Find(key);
    return v ? *v : def;
}

bool PropertyBag::ReadBool(std::string_view key, bool def) const {
    const PropertyValue* v = Find(key);
    double n;
    if (!v || !NumberOf(*v, &n)) return def;
    // Any number but 0 is true, 0.5 included.
    return n != 0.0;
}

LONG PropertyBag::ReadLong(std::string_view key, LONG def) const {
    const PropertyValue* v = Find(key);
    double n;
    LONG out;
    // A stored double is rounded with halves to even, so 2.5 reads as 2; one outside the LONG
    // range gives the default.
    if (!v || !NumberOf(*v, &n) || FAILED(RoundToLong(n, &out))) return def;
    return out;
}

double PropertyBag::ReadDouble(std::string_view key, double def) const {
    const PropertyValue* v = Find(key);
    double n;
    if (!v || !NumberOf(*v, &n)) return def;
    return n;
}

std::string PropertyBag::ReadString(std::string_view key, std::string_view def) const {
    const PropertyValue* v = Find(key);
    // Numbers are not turned into text: a stored LONG read as a string gives the default.
    if (v)
        if (auto s = std::get_if<std::string>(v)) return *s;
    return std::string(def);
}

StdFont PropertyBag::ReadFont(std::string_view key, const StdFont& def) const {
    const PropertyValue* v = Find(key);
    if (v)
        if (auto f = std::get_if<StdFont>(v)) return *f;
    return def;
}

void PropertyBag::WriteProperty(std::string_view key, PropertyValue value, const PropertyValue& def) {
    // Variants are equal only when they hold the same kind, so a LONG 0 written with a default of
    // 0.0 is stored.
    if (value == def) {
        std::erase_if(m_values, [&](const auto& entry) { return EqualsNoCase(entry.first, key); });
        return;
    }
    WriteProperty(key, std::move(value));
}

void PropertyBag::WriteProperty(std::string_view key, PropertyValue value) {
    for (auto& [k, v] : m_values)
        if (EqualsNoCase(k, key)) {
            v = std::move(value);
            return;
        }
    // A key that was removed and is written again goes to the end of the order.
    m_values.emplace_back(std::string(key), std::move(value));
}

bool PropertyBag::Contains(std::string_view key) const { return Find(key) != nullptr; }

std::vector<std::string> PropertyBag::Keys() const {
    std::vector<std::string> keys;
    for (const auto& entry : m_values) keys.push_back(entry.first);
    return keys;
}
