#pragma once
// The host's per-key store of a control's persisted properties. Keys compare without regard to
// case; a value equal to the default it is written with is not stored. Values keep their kind;
// a typed read converts between numbers and Booleans and falls back to the default otherwise.
// Used on the user-interface thread only.
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/Types.h"
#include "platform/toolkit/Font.h"

using PropertyValue = std::variant<bool, LONG, double, std::string, StdFont>;

class PropertyBag {
  public:
    // The stored value, or `def` when the key is missing.
    PropertyValue ReadProperty(std::string_view key, const PropertyValue& def) const;
    bool ReadBool(std::string_view key, bool def) const;
    LONG ReadLong(std::string_view key, LONG def) const;
    double ReadDouble(std::string_view key, double def) const;
    std::string ReadString(std::string_view key, std::string_view def) const;
    StdFont ReadFont(std::string_view key, const StdFont& def) const;

    // Stores `value` under `key`, replacing what the key held; a value equal to `def` removes
    // the key instead, so the store keeps only what differs from the defaults.
    void WriteProperty(std::string_view key, PropertyValue value, const PropertyValue& def);
    // Stores `value` whatever it is (a property written without a default).
    void WriteProperty(std::string_view key, PropertyValue value);

    bool Contains(std::string_view key) const;
    // Keys in the order they were first written.
    std::vector<std::string> Keys() const;
    bool Empty() const { return m_values.empty(); }

  private:
    const PropertyValue* Find(std::string_view key) const;

    std::vector<std::pair<std::string, PropertyValue>> m_values;
};
