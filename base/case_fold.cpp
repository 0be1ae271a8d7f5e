#include "base/case_fold.h"

#include "base/utf8.h"

namespace ulmor {

namespace {

char32_t foldCase(char32_t c) noexcept {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c < 0x80) return c;
    if (c == 0x212A) return 'k';     // KELVIN SIGN
    if (c == 0x017F) return 's';     // LATIN SMALL LETTER LONG S
    if (c == 0x212B) return 0x00E5;  // ANGSTROM SIGN
    if (c == 0x0178) return 0x00FF;  // Y WITH DIAERESIS pairs with Latin-1's small letter
    if (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7) return c + 32;
    if (c >= 0x0100 && c <= 0x017F) {
        // Pairs of capital and small letters; the run 0139..0148 and
        // 0179..017E pair an odd capital with the next even small letter.
        const bool oddPairs = (c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E);
        if (c == 0x0130 || c == 0x0131 || c == 0x0138 || c == 0x0149) return c;
        if (oddPairs) return (c % 2 == 1) ? c + 1 : c;
        return (c % 2 == 0) ? c + 1 : c;
    }
    if (c >= 0x0391 && c <= 0x03A9 && c != 0x03A2) return c + 32;
    if (c == 0x03C2) return 0x03C3;  // final sigma folds with sigma
    if (c >= 0x0410 && c <= 0x042F) return c + 32;
    if (c >= 0x0400 && c <= 0x040F) return c + 80;
    return c;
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
