/*
 * Checks version, key ID and digest strings by walking the bytes once, answering yes or no for the
 * whole text, so a valid prefix with anything unfitting after it is refused.
 */
#include "updater/text_forms.h"

namespace ulmor::updater {

namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool isAlnum(char c) noexcept { return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool isVersionText(std::string_view text) noexcept {
    std::size_t i = 0;
    const std::size_t n = text.size();
    // Three runs of digits separated by dots.
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (i >= n || text[i] != '.') return false;
            ++i;
        }
        const std::size_t start = i;
        while (i < n && isDigit(text[i])) ++i;
        if (i == start) return false;
    }
    if (i == n) return true;
    // "-" and runs of letters and digits separated by single dots or hyphens.
    if (text[i] != '-') return false;
    ++i;
    // The part after the hyphen needs at least one character in each run: 1.4.0-rc.1 passes, while
    // 1.4.0- and 1.4.0-rc..1 fail on an empty run.
    for (;;) {
        const std::size_t start = i;
        while (i < n && isAlnum(text[i])) ++i;
        if (i == start) return false;
        if (i == n) return true;
        if (text[i] != '.' && text[i] != '-') return false;
        ++i;
    }
}

bool isKeyID(std::string_view text) noexcept {
    // The empty test has to stay ahead of text[0], which would otherwise read past the end.
    if (text.empty() || text.size() > 64 || !isAlnum(text[0])) return false;
    for (const char c : text.substr(1)) {
        if (!isAlnum(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

bool isDigestText(std::string_view text) noexcept {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!isDigit(c) && (c < 'a' || c > 'f')) return false;
    }
    return true;
}

}  // namespace ulmor::updater
