// The lenient JSON record decoder: a record is described by field bindings,
// each a member name and a destination, and one JSON object is decoded into
// them.
//
//   struct Installed { std::string Version, SHA256; } rec;
//   Status st = json::decode(bytes, {
//       json::text("Version", rec.Version),
//       json::text("SHA256", rec.SHA256),
//   });
//
// Rules:
// - member names match a binding exactly, else without regard to ASCII
//   letter case (the first such binding); members without a binding are
//   checked for syntax and skipped;
// - a member given twice is decoded twice: the later value wins;
// - a JSON null leaves a text, integer or date-time destination untouched and
//   empties a byte string or list; a top-level null leaves the whole record
//   untouched, so `null` and `{}` both give the empty record;
// - strings have their escapes decoded, and invalid UTF-8 is tolerated (each
//   bad byte becomes U+FFFD);
// - a value of the wrong JSON type, a malformed date-time or Base64 text, or
//   a number that is not an integer literal in the signed 64-bit range
//   (1.0, 1e3 and "5" are refused) fails with the decoder's own message,
//   which names the member (`JSON member "size": number 1.5 is not a 64-bit
//   integer`); malformed JSON fails with the reader's error, unchanged;
// - after the value only whitespace may follow.
// On failure the destinations may hold part of the input: decode into a
// fresh record and drop it on error.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "updater/json_reader.h"
#include "updater/time.h"

namespace ulmor::updater::json {

// One member binding. Build it with the functions below; it refers to its
// destination, which must outlive the decode call.
struct Field {
    using DecodeFn = Status (*)(Reader& reader, void* target, std::string_view name);
    std::string_view name;
    DecodeFn decode;
    void* target;
};

// A JSON string, decoded.
[[nodiscard]] Field text(std::string_view name, std::string& out) noexcept;
// A JSON number written as an integer within the signed 64-bit range.
[[nodiscard]] Field integer(std::string_view name, std::int64_t& out) noexcept;
// A JSON string holding an RFC 3339 date-time (see parseRfc3339).
[[nodiscard]] Field dateTime(std::string_view name, Time& out) noexcept;
// A JSON string holding standard Base64 with padding; the decoded bytes.
[[nodiscard]] Field bytes(std::string_view name, std::string& out) noexcept;
// Any JSON value, kept as its raw text (see Reader::rawValue).
[[nodiscard]] Field raw(std::string_view name, std::string& out) noexcept;
// A nested object decoded by `DecodeValue(Reader&, T&)`, or a JSON array
// whose elements are each decoded that way (list). For example
//   Status decodeArtifact(json::Reader& r, Artifact& a) {
//       return json::decodeObject(r, {json::text("path", a.Path), ...});
//   }
//   json::list<decodeArtifact>("artifacts", manifest.Artifacts)
template <auto DecodeValue, class T>
[[nodiscard]] Field object(std::string_view name, T& out) noexcept;
template <auto DecodeValue, class T>
[[nodiscard]] Field list(std::string_view name, std::vector<T>& out) noexcept;

// Decodes `data`, exactly one JSON value, into the record.
[[nodiscard]] Status decode(std::string_view data, std::initializer_list<Field> fields);
[[nodiscard]] Status decode(std::string_view data, std::span<const Field> fields);

// Reads one value from the reader into the record (for nested records).
[[nodiscard]] Status decodeObject(Reader& reader, std::initializer_list<Field> fields);
[[nodiscard]] Status decodeObject(Reader& reader, std::span<const Field> fields);

// Value decoders, also usable as list elements (json::list<json::decodeText>);
// their own messages do not name a member.
[[nodiscard]] Status decodeText(Reader& reader, std::string& out);
[[nodiscard]] Status decodeInteger(Reader& reader, std::int64_t& out);
[[nodiscard]] Status decodeDateTime(Reader& reader, Time& out);
[[nodiscard]] Status decodeBytes(Reader& reader, std::string& out);
[[nodiscard]] Status decodeRaw(Reader& reader, std::string& out);

// Decodes one raw JSON value text (a whole value, as Reader::rawValue gives
// it) through a binding, with the same outcome and messages as decoding a
// member of the binding's name holding that value.
[[nodiscard]] Status decodeValue(std::string_view raw, const Field& field);

// Decodes `data`, exactly one JSON array, into the raw texts of its
// elements (views into `data`). A value of another type fails.
[[nodiscard]] Result<std::vector<std::string_view>> rawElements(std::string_view data);

// The value of an integer literal ("-12"), or an error naming it when it has
// a fraction or exponent or lies outside the signed 64-bit range.
[[nodiscard]] Result<std::int64_t> parseInteger(std::string_view literal);

namespace detail {

// Opens a list: false for null, true after "["; a value of another type
// fails with a message naming the member.
[[nodiscard]] Result<bool> openList(Reader& reader, std::string_view member);
[[nodiscard]] Status closeList(Reader& reader);

}  // namespace detail

template <auto DecodeValue, class T>
Field object(std::string_view name, T& out) noexcept {
    return Field{name,
                 [](Reader& reader, void* target, std::string_view) -> Status {
                     return DecodeValue(reader, *static_cast<T*>(target));
                 },
                 &out};
}

template <auto DecodeValue, class T>
Field list(std::string_view name, std::vector<T>& out) noexcept {
    return Field{name,
                 [](Reader& reader, void* target, std::string_view member) -> Status {
                     auto& items = *static_cast<std::vector<T>*>(target);
                     items.clear();
                     auto open = detail::openList(reader, member);
                     if (!open) return std::unexpected(open.error());
                     if (!*open) return {};
                     while (reader.more()) {
                         T item{};
                         if (auto st = DecodeValue(reader, item); !st) return st;
                         items.push_back(std::move(item));
                     }
                     return detail::closeList(reader);
                 },
                 &out};
}

}  // namespace ulmor::updater::json
