// The strict object test (Part 2.1): exactly one JSON object whose member
// names are exactly the allowed names, each once and none null, with every
// member's value handed back as its raw JSON text.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace ulmor::updater {

// Member name (escapes decoded) -> raw value text (exactly as written, no
// surrounding whitespace), in the order of the input. Owns its texts.
class MemberMap {
public:
    using Entry = std::pair<std::string, std::string>;

    // The raw text of a member, or nullptr.
    [[nodiscard]] const std::string* find(std::string_view name) const noexcept;
    // The raw text of a member that is known to be present (after a
    // successful strictObject every allowed name is); "" otherwise.
    [[nodiscard]] const std::string& at(std::string_view name) const noexcept;
    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
    [[nodiscard]] auto begin() const noexcept { return entries_.begin(); }
    [[nodiscard]] auto end() const noexcept { return entries_.end(); }

private:
    friend Result<MemberMap> strictObject(std::string_view data, std::span<const std::string_view> names);
    std::vector<Entry> entries_;
};

// In this order: "invalid UTF-8" (anywhere in data), "expected JSON object"
// (empty input, a malformed first token or anything but "{"), then per
// member "unknown field %q" and "duplicate field %q" (before its value is
// read), the reader's error, "null field %q"; after the object "trailing
// JSON data" and then "missing required field". Names are compared byte for
// byte. The allowed names must be distinct.
[[nodiscard]] Result<MemberMap> strictObject(std::string_view data, std::span<const std::string_view> names);
[[nodiscard]] Result<MemberMap> strictObject(std::string_view data, std::initializer_list<std::string_view> names);

}  // namespace ulmor::updater
