#include "updater/strict_object.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    static const std::string kEmpty;
    const std::string* raw = find(name);
    return raw != nullptr ? *raw : kEmpty;
}

Result<MemberMap> strictObject(std::string_view data, std::initializer_list<std::string_view> names) {
    return strictObject(data, std::span<const std::string_view>(names.begin(), names.size()));
}

namespace strict_detail {

bool validUtf8(std::string_view data) noexcept {
    const std::size_t n = data.size();
    std::size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        while (i + 16 <= n &&
               _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data.data() + i))) == 0) {
            i += 16;
        }
#endif
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, data.data() + i, 8);
            if ((w & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        while (i < n && static_cast<unsigned char>(data[i]) < 0x80) ++i;
        if (i >= n) break;
        if (!validUtf8At(data, i)) return false;
        std::size_t len = 0;
        (void)decodeUtf8(data, i, len);
        i += len;
    }
    return true;
}

Status strictMembers(std::string_view data, std::span<const std::string_view> names, std::vector<RawMember>& out,
                     bool utf8Known, std::size_t elementsOf, std::vector<std::string_view>* elements) {
    if (!utf8Known && !validUtf8(data)) return fail("invalid UTF-8");

    json::Reader reader(data);
    auto first = reader.next();
    if (!first || first->kind != json::Kind::BeginObject) return fail("expected JSON object");

    // The allowed names are few (at most seven in the manifest format), so
    // a linear scan is the fastest set; a bit per name marks those seen.
    std::uint64_t seen = 0;
    std::vector<bool> seenMany(names.size() > 64 ? names.size() : 0, false);
    std::size_t count = 0;
    while (reader.more()) {
        auto token = reader.next();
        if (!token) return std::unexpected(token.error());
        const std::string_view name = token->text;  // valid until the next reader call
        std::size_t index = names.size();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                index = i;
                break;
            }
        }
        if (index == names.size()) return fail("unknown field " + quote(name));
        const bool repeated = index < 64 ? (seen >> index & 1) != 0 : seenMany[index];
        if (repeated) return fail("duplicate field " + quote(name));
        auto raw = reader.rawValue(index == elementsOf ? elements : nullptr);
        if (!raw) return std::unexpected(raw.error());
        if (*raw == "null") return fail("null field " + quote(names[index]));
        if (index < 64) {
            seen |= std::uint64_t{1} << index;
        } else {
            seenMany[index] = true;
        }
        ++count;
        out.push_back(RawMember{index, *raw});
    }
    if (auto close = reader.next(); !close) return std::unexpected(close.error());
    if (auto end = reader.next(); !end || end->kind != json::Kind::End) return fail("trailing JSON data");
    if (count != names.size()) return fail("missing required field");
    return {};
}

}  // namespace strict_detail

Result<MemberMap> strictObject(std::string_view data, std::span<const std::string_view> names) {
    std::vector<strict_detail::RawMember> members;
    members.reserve(names.size());
    if (auto st = strict_detail::strictMembers(data, names, members); !st) return std::unexpected(st.error());
    MemberMap map;
    map.entries_.reserve(members.size());
    for (const auto& m : members) map.entries_.emplace_back(std::string(names[m.name]), std::string(m.raw));
    return map;
}

}  // namespace ulmor::updater
