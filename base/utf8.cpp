/*
 * Converts between UTF-8, code points and UTF-16. decodeStrict alone judges whether a sequence is
 * valid; decodeUtf8, validUtf8At and isValidUtf8 differ in what they make of its answer.
 * utf16FromUtf8 reads through decodeUtf8 and utf8FromUtf16 writes through appendUtf8, so malformed
 * input in either direction becomes replacement characters and not a failure. Functions that take
 * a position need it below the text's size, since the first byte is read without a check.
 */
#include "base/utf8.h"

namespace ulmor {

namespace {

bool continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Decodes a valid sequence or returns false; the rules of RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF.
bool decodeStrict(std::string_view s, std::size_t pos, char32_t& cp, std::size_t& len) noexcept {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    const std::size_t left = s.size() - pos;
    if (b0 < 0x80) {
        cp = b0;
        len = 1;
        return true;
    }
    // C0 and C1 are left out because they could only encode values below 0x80. C3 A9 gives 3 << 6
    // | 0x29, which is U+00E9.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !continuation(static_cast<unsigned char>(s[pos + 1]))) return false;
        cp = (char32_t(b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[pos + 1]) & 0x3F);
        len = 2;
        return true;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // The length is tested before the following bytes are read, so a sequence cut off by the
        // end of the text is invalid and not read past.
        if (left < 3) return false;
        const auto b1 = static_cast<unsigned char>(s[pos + 1]);
        const auto b2 = static_cast<unsigned char>(s[pos + 2]);
        if (!continuation(b1) || !continuation(b2)) return false;
        if (b0 == 0xE0 && b1 < 0xA0) return false;   // overlong
        if (b0 == 0xED && b1 >= 0xA0) return false;  // surrogate
        cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | (b2 & 0x3F);
        len = 3;
        return true;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4) return false;
        const auto b1 = static_cast<unsigned char>(s[pos + 1]);
        const auto b2 = static_cast<unsigned char>(s[pos + 2]);
        const auto b3 = static_cast<unsigned char>(s[pos + 3]);
        if (!continuation(b1) || !continuation(b2) || !continuation(b3)) return false;
        if (b0 == 0xF0 && b1 < 0x90) return false;   // overlong
        if (b0 == 0xF4 && b1 >= 0x90) return false;  // above U+10FFFF
        cp = (char32_t(b0 & 0x07) << 18) | (char32_t(b1 & 0x3F) << 12) | (char32_t(b2 & 0x3F) << 6) | (b3 & 0x3F);
        len = 4;
        return true;
    }
    return false;
}

}  // namespace

char32_t decodeUtf8(std::string_view text, std::size_t pos, std::size_t& length) noexcept {
    char32_t cp = 0;
    if (decodeStrict(text, pos, cp, length)) return cp;
    // A failed decode consumes one byte, so a loop that adds length advances and tries again at
    // the very next byte.
    length = 1;
    return kReplacementChar;
}

// Lets a caller tell a genuine U+FFFD in the text from the one decodeUtf8 returns for a bad byte.
bool validUtf8At(std::string_view text, std::size_t pos) noexcept {
    char32_t cp = 0;
    std::size_t len = 0;
    return decodeStrict(text, pos, cp, len);
}

bool isValidUtf8(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        char32_t cp = 0;
        std::size_t len = 0;
        if (!decodeStrict(text, pos, cp, len)) return false;
        pos += len;
    }
    return true;
}

void appendUtf8(std::string& out, char32_t cp) {
    // Neither surrogates nor values above U+10FFFF have a UTF-8 form; replacing them keeps the
    // appended bytes valid for any cp.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::u16string utf16FromUtf8(std::string_view text) {
    std::u16string out;
    // Enough for any input: a byte yields at most one unit, and a four-byte sequence yields two.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t len = 0;
        const char32_t cp = decodeUtf8(text, pos, len);
        pos += len;
        if (cp >= 0x10000) {
            // Twenty bits remain, ten for each half: U+1F600 leaves 0xF600, which gives D83D and
            // DE00.
            const char32_t v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf8FromUtf16(std::u16string_view text) {
    std::string out;
    // Only a first estimate, since one unit can take up to three bytes; the string grows when
    // needed.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A surrogate without its partner falls through unchanged, and appendUtf8 turns it into
        // U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600. The extra increment then
            // skips the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        appendUtf8(out, cp);
    }
    return out;
}

}  // namespace ulmor
