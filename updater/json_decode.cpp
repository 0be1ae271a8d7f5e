/*
 * Fills variables from JSON by a table of fields, each with a member name, a target and a decoder.
 * decodeObject picks the field for each member, and that field's decoder takes the value from the
 * same reader and writes the target. Each step must consume exactly its own value, or the next one
 * starts in the wrong place. Targets are written as the walk goes, so after an error some may
 * already hold new values.
 */
#include "updater/json_decode.h"

#include <limits>

#include "base/base64.h"
#include "base/quote.h"

namespace ulmor::updater::json {

namespace {

// Folds only A to Z, whatever the locale; other bytes, such as those of UTF-8 letters, must match
// exactly.
bool asciiEqualFold(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::unexpected<Error> wrongType(Kind got, std::string_view expected) {
    std::string text = "expected ";
    text += expected;
    text += ", got ";
    text += kindName(got);
    return fail(std::move(text));
}

// A value decoder's own error named after the member; a reader error passes
// unchanged.
Status named(const Reader& reader, std::string_view member, Status st) {
    if (st || reader.failed()) return st;
    return fail("JSON member " + quote(member) + ": " + st.error().text());
}

// Decode is a template argument, so the lambda captures nothing and the field carries only the
// target's address. The cast back is valid because T is the same on both sides. The target must
// outlive every use of the field.
template <class T, Status (*Decode)(Reader&, T&)>
Field bind(std::string_view name, T& out) noexcept {
    return Field{name,
                 [](Reader& reader, void* target, std::string_view member) -> Status {
                     return named(reader, member, Decode(reader, *static_cast<T*>(target)));
                 },
                 &out};
}

// The next token, which must be a string or null. Returns false for null.
Result<bool> stringOrNull(Reader& reader, Token& token, std::string_view expected) {
    auto t = reader.next();
    if (!t) return std::unexpected(t.error());
    if (t->kind == Kind::Null) return false;
    if (t->kind != Kind::String) return wrongType(t->kind, expected);
    token = *t;
    return true;
}

}  // namespace

// Takes an optional minus and digits only, so 1.0 and 1e3 are refused although their values are
// whole.
Result<std::int64_t> parseInteger(std::string_view literal) {
    auto bad = [&] { return fail("number " + std::string(literal) + " is not a 64-bit integer"); };
    std::size_t i = 0;
    const bool negative = !literal.empty() && literal[0] == '-';
    if (negative) i = 1;
    if (i >= literal.size()) return bad();
    // Magnitude up to 2^63 for negative numbers, 2^63 - 1 otherwise.
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t v = 0;
    for (; i < literal.size(); ++i) {
        const char c = literal[i];
        if (c < '0' || c > '9') return bad();
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so v cannot pass the limit. At the last digit of
        // 9223372036854775808, v is 922337203685477580 but (limit - 8) / 10 is 922337203685477579,
        // so it is refused; after a minus the limit is one higher and it fits.
        if (v > (limit - d) / 10) return bad();
        v = v * 10 + d;
    }
    // 2^63 does not fit int64_t as a positive number, so the minimum cannot be reached by negating
    // and is returned directly.
    if (negative)
        return v == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
    return static_cast<std::int64_t>(v);
}

// null leaves the target as it was, so a default set beforehand survives; decodeInteger and
// decodeDateTime do the same.
Status decodeText(Reader& reader, std::string& out) {
    Token t;
    auto is = stringOrNull(reader, t, "a string");
    if (!is) return std::unexpected(is.error());
    if (*is) out.assign(t.text);
    return {};
}

Status decodeInteger(Reader& reader, std::int64_t& out) {
    auto t = reader.next();
    if (!t) return std::unexpected(t.error());
    if (t->kind == Kind::Null) return {};
    if (t->kind != Kind::Number) return wrongType(t->kind, "an integer number");
    auto v = parseInteger(t->text);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
}

Status decodeDateTime(Reader& reader, Time& out) {
    Token t;
    auto is = stringOrNull(reader, t, "an RFC 3339 date-time string");
    if (!is) return std::unexpected(is.error());
    if (!*is) return {};
    auto v = parseRfc3339(t.text);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
}

// Unlike in decodeText, null empties the target. Text that fails to decode leaves it untouched.
Status decodeBytes(Reader& reader, std::string& out) {
    Token t;
    auto is = stringOrNull(reader, t, "a Base64 string");
    if (!is) return std::unexpected(is.error());
    if (!*is) {
        out.clear();
        return {};
    }
    auto v = decodeBase64(t.text);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
}

// Copies the value's text without checking its kind, so that decodeValue or rawElements can decode
// it later.
Status decodeRaw(Reader& reader, std::string& out) {
    auto v = reader.rawValue();
    if (!v) return std::unexpected(v.error());
    out.assign(*v);
    return {};
}

Field text(std::string_view name, std::string& out) noexcept { return bind<std::string, decodeText>(name, out); }
Field integer(std::string_view name, std::int64_t& out) noexcept {
    return bind<std::int64_t, decodeInteger>(name, out);
}
Field dateTime(std::string_view name, Time& out) noexcept { return bind<Time, decodeDateTime>(name, out); }
Field bytes(std::string_view name, std::string& out) noexcept { return bind<std::string, decodeBytes>(name, out); }
Field raw(std::string_view name, std::string& out) noexcept { return bind<std::string, decodeRaw>(name, out); }

Status decodeObject(Reader& reader, std::initializer_list<Field> fields) {
    return decodeObject(reader, std::span<const Field>(fields.begin(), fields.size()));
}

// null is accepted like an object without members. A member missing from the input leaves its
// target alone and is not reported, so a caller that requires one must check for it. No record is
// kept of names seen: a repeated one would be decoded into the same target again.
Status decodeObject(Reader& reader, std::span<const Field> fields) {
    auto open = reader.next();
    if (!open) return std::unexpected(open.error());
    if (open->kind == Kind::Null) return {};
    if (open->kind != Kind::BeginObject) return wrongType(open->kind, "an object");
    while (reader.more()) {
        auto name = reader.next();
        if (!name) return std::unexpected(name.error());
        const Field* field = nullptr;
        for (const Field& f : fields) {
            if (f.name == name->text) {
                field = &f;
                break;
            }
        }
        // Folding is tried only when no exact name matched. With fields "id" and "ID" each gets
        // its own member, and "Id" goes to the one listed first.
        if (field == nullptr) {
            for (const Field& f : fields) {
                if (asciiEqualFold(f.name, name->text)) {
                    field = &f;
                    break;
                }
            }
        }
        if (field == nullptr) {
            // The value must still be consumed, or part of it would be taken for the next member's
            // name.
            if (auto st = reader.skipValue(); !st) return st;
            continue;
        }
        if (auto st = field->decode(reader, field->target, field->name); !st) return st;
    }
    auto close = reader.next();
    if (!close) return std::unexpected(close.error());
    return {};
}

Status decode(std::string_view data, std::initializer_list<Field> fields) {
    return decode(data, std::span<const Field>(fields.begin(), fields.size()));
}

Status decode(std::string_view data, std::span<const Field> fields) {
    Reader reader(data);
    if (auto st = decodeObject(reader, fields); !st) return st;
    // An error the reader reports after the object fails the whole decode, although the targets
    // are filled by then.
    auto end = reader.next();
    if (!end) return std::unexpected(end.error());
    return {};
}

// Runs one field on a value held as its own text, such as one that a raw field set aside.
Status decodeValue(std::string_view raw, const Field& field) {
    Reader reader(raw);
    if (auto st = field.decode(reader, field.target, field.name); !st) return st;
    auto end = reader.next();
    if (!end) return std::unexpected(end.error());
    return {};
}

// Splits an array into the texts of its elements without decoding them. null is an error here,
// while openList accepts it. The results are views, so the text behind them must outlive them.
Result<std::vector<std::string_view>> rawElements(std::string_view data) {
    Reader reader(data);
    auto open = reader.next();
    if (!open) return std::unexpected(open.error());
    if (open->kind != Kind::BeginArray) return wrongType(open->kind, "an array");
    std::vector<std::string_view> items;
    while (reader.more()) {
        auto item = reader.rawValue();
        if (!item) return std::unexpected(item.error());
        items.push_back(*item);
    }
    for (int i = 0; i < 2; ++i) {  // "]", then the end of the input
        auto t = reader.next();
        if (!t) return std::unexpected(t.error());
    }
    return items;
}

namespace detail {

// False means null: no array was opened, so closeList must not follow, as it would take a token
// belonging to what comes next.
Result<bool> openList(Reader& reader, std::string_view member) {
    auto t = reader.next();
    if (!t) return std::unexpected(t.error());
    if (t->kind == Kind::Null) return false;
    if (t->kind != Kind::BeginArray) {
        return fail("JSON member " + quote(member) + ": " + wrongType(t->kind, "an array").error().text());
    }
    return true;
}

Status closeList(Reader& reader) {
    auto t = reader.next();
    if (!t) return std::unexpected(t.error());
    return {};
}

}  // namespace detail

}  // namespace ulmor::updater::json
