/*
 * Renders text in double quotes for messages. quote walks the text one code point at a time: bytes
 * that are not valid UTF-8 become \x escapes, and isPrintable decides which code points are copied
 * unchanged. The rest get a short escape such as \n or a hex escape whose width depends on the
 * code point.
 */
#include "base/quote.h"

#include <algorithm>

#include "base/unicode_tables.h"
#include "base/utf8.h"

namespace ulmor {

namespace {

void appendHex(std::string& out, char32_t value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Highest digit first, padded with zeros: 0x85 in four digits is 0085.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

// Letters, marks, numbers, punctuation, symbols and the ASCII space; every
// other code point (controls, format characters, other spaces, separators,
// surrogates, private use and unassigned ones) is escaped.
bool isPrintable(char32_t cp) noexcept {
    // The search finds the first range starting beyond cp, so only the one before it can hold cp.
    // This needs kPrintable sorted by first.
    const auto& table = unicode::kPrintable;
    const auto* after = std::upper_bound(table.begin(), table.end(), cp,
                                         [](char32_t c, const unicode::CodeRange& r) { return c < r.first; });
    return after != table.begin() && cp <= (after - 1)->last;
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        std::size_t len = 1;
        // Tested before decoding, because decodeUtf8 returns U+FFFD both for a bad byte and for a
        // genuine U+FFFD.
        if (byte >= 0x80 && !validUtf8At(text, pos)) {
            out += "\\x";
            appendHex(out, byte, 2);
            ++pos;
            continue;
        }
        const char32_t cp = decodeUtf8(text, pos, len);
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (isPrintable(cp)) {
            out.append(text.substr(pos, len));
        } else {
            switch (cp) {
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default:
                    if (cp < 0x80) {
                        out += "\\x";
                        appendHex(out, cp, 2);
                    } else if (cp < 0x10000) {
                        out += "\\u";
                        appendHex(out, cp, 4);
                    } else {
                        out += "\\U";
                        appendHex(out, cp, 8);
                    }
            }
        }
        pos += len;
    }
    out += '"';
    return out;
}

}  // namespace ulmor
