#include "base/case_fold.h"

#include <algorithm>
#include <cstdint>

#include "base/unicode_tables.h"
#include "base/utf8.h"

namespace ulmor {

namespace {

// Simple case folding: one code point to one, as Unicode's CaseFolding.txt
// gives it with statuses C and S (full foldings such as ß to "ss" are not
// simple).
char32_t foldCase(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    const auto& table = unicode::kSimpleFolds;
    const auto* after = std::upper_bound(table.begin(), table.end(), c,
                                         [](char32_t cp, const unicode::FoldRange& r) { return cp < r.first; });
    if (after == table.begin()) return c;
    const unicode::FoldRange& range = *(after - 1);
    if (c > range.last || (c - range.first) % range.stride != 0) return c;
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + range.delta);
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) noexcept {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        std::size_t la = 0;
        std::size_t lb = 0;
        const char32_t ca = decodeUtf8(a, i, la);
        const char32_t cb = decodeUtf8(b, j, lb);
        const bool badA = ca == kReplacementChar && !validUtf8At(a, i);
        const bool badB = cb == kReplacementChar && !validUtf8At(b, j);
        if (badA || badB) {
            if (!(badA && badB && a[i] == b[j])) return false;
        } else if (foldCase(ca) != foldCase(cb)) {
            return false;
        }
        i += la;
        j += lb;
    }
    return i == a.size() && j == b.size();
}

}  // namespace ulmor
