#include "base/quote.h"

#include <array>
#include <utility>

#include "base/utf8.h"

namespace ulmor {

namespace {

// Code points that are not printable although they are assigned: space
// separators other than the ASCII space, line and paragraph separators,
// format characters and private-use areas. Control characters are handled
// separately. Ranges are inclusive.
constexpr std::array<std::pair<char32_t, char32_t>, 28> kNonPrintable{{
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},    {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xDFFF},    {0xE000, 0xF8FF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD},  {0x110CD, 0x110CD},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x08E2, 0x08E2},   {0x0890, 0x0891},
}};

void appendHex(std::string& out, char32_t value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

bool isPrintable(char32_t cp) noexcept {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
    for (const auto& [lo, hi] : kNonPrintable) {
        if (cp >= lo && cp <= hi) return false;
    }
    return true;
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        std::size_t len = 1;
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
