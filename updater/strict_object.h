// The strict object test: exactly one JSON object whose member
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

namespace strict_detail {

// One member found by the strict test: the index of its name among the
// allowed names and its raw value text, a view into the tested data.
struct RawMember {
    std::size_t name;
    std::string_view raw;
};

// strictObject's test and messages, appending the members in input order to
// `out` instead of copying them into a map (exactly names.size() of them on
// success). `utf8Known` skips the UTF-8 test for data that is part of a text
// which already passed it, cut at JSON value boundaries (which fall on
// ASCII bytes), so the outcome is the same.
// When `elements` is given, the elements of the value of the allowed name
// with index `elementsOf` are collected as Reader::rawValue does (nothing
// when that value is not an array).
[[nodiscard]] Status strictMembers(std::string_view data, std::span<const std::string_view> names,
                                   std::vector<RawMember>& out, bool utf8Known = false, std::size_t elementsOf = 0,
                                   std::vector<std::string_view>* elements = nullptr);

// Valid UTF-8 (RFC 3629), eight ASCII bytes a step.
[[nodiscard]] bool validUtf8(std::string_view data) noexcept;

}  // namespace strict_detail

}  // namespace ulmor::updater
