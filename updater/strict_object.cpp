/*
 * Reads one JSON object in a single pass, after a UTF-8 check of the whole input, and keeps each
 * member's value as raw text for later decoding. Members are judged as they arrive, so the first
 * problem in input order decides the error; the checks for trailing data and absent names wait
 * until the object has ended.
 */
#include "updater/strict_object.h"

#include "base/quote.h"
#include "base/utf8.h"
#include "updater/json_reader.h"

namespace ulmor::updater {

const std::string* MemberMap::find(std::string_view name) const noexcept {
    for (const Entry& e : entries_) {
        if (e.first == name) return &e.second;
    }
    return nullptr;
}

const std::string& MemberMap::at(std::string_view name) const noexcept {
    // Static, as the returned reference must outlive the call.
    static const std::string kEmpty;
    const std::string* raw = find(name);
    return raw != nullptr ? *raw : kEmpty;
}

Result<MemberMap> strictObject(std::string_view data, std::initializer_list<std::string_view> names) {
    // The list's array lives until the call returns, and the result holds its own copies of the
    // names found.
    return strictObject(data, std::span<const std::string_view>(names.begin(), names.size()));
}

Result<MemberMap> strictObject(std::string_view data, std::span<const std::string_view> names) {
    if (!isValidUtf8(data)) return fail("invalid UTF-8");

    json::Reader reader(data);
    auto first = reader.next();
    if (!first || first->kind != json::Kind::BeginObject) return fail("expected JSON object");

    // The allowed names are few (at most seven in the manifest format), so
    // a linear scan is the fastest set; `seen` marks the names present.
    std::vector<bool> seen(names.size(), false);
    MemberMap map;
    map.entries_.reserve(names.size());
    while (reader.more()) {
        auto token = reader.next();
        if (!token) return std::unexpected(token.error());
        std::string name(token->text);
        std::size_t index = names.size();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                index = i;
                break;
            }
        }
        if (index == names.size()) return fail("unknown field " + quote(name));
        if (seen[index]) return fail("duplicate field " + quote(name));
        auto raw = reader.rawValue();
        if (!raw) return std::unexpected(raw.error());
        // The raw text is compared, so the string "null" passes: its text includes the quotes.
        if (*raw == "null") return fail("null field " + quote(name));
        seen[index] = true;
        map.entries_.emplace_back(std::move(name), std::string(*raw));
    }
    if (auto close = reader.next(); !close) return std::unexpected(close.error());
    if (auto end = reader.next(); !end || end->kind != json::Kind::End) return fail("trailing JSON data");
    // Unknown and repeated names were refused above, so an equal count means that every name is
    // present.
    if (map.entries_.size() != names.size()) return fail("missing required field");
    return map;
}

}  // namespace ulmor::updater
