/*
 * Converts between bytes and padded standard Base64, strictly: a text decodes only if encoding the
 * result would give the same text back. Whole groups pass through a 24-bit value, three bytes
 * against four characters, and the last, possibly padded group is handled apart. Decoding errors
 * carry the offset of the offending character, or the text's length when it stops short.
 */
#include "updater/base64.h"

#include <array>
#include <cstdint>

namespace ulmor::updater {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to -1, '=' and line breaks included, so one sign test
// rejects them all.
constexpr std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}();

std::unexpected<Error> illegal(std::size_t offset) {
    return fail("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string encodeBase64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Without the step through unsigned char, a byte such as 0xFF could widen to a negative number
    // and set the upper bits of v.
    auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest != 0) {
        // The missing bytes count as zero: "M" (77) gives v = 0x4D0000, the values 19 and 16, and
        // so "TQ==".
        const std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::string> decodeBase64(std::string_view text) {
    std::string out;
    out.resize(text.size() / 4 * 3);
    std::size_t o = 0;
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Whole groups of four alphabet characters, all but possibly the last.
    for (; i + 4 < n || (i + 4 == n && text[n - 1] != '='); i += 4) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::int8_t d = kValues[static_cast<unsigned char>(text[i + k])];
            if (d < 0) return illegal(i + k);
            v = v << 6 | static_cast<std::uint32_t>(d);
        }
        out[o++] = static_cast<char>(v >> 16);
        out[o++] = static_cast<char>(v >> 8);
        out[o++] = static_cast<char>(v);
    }
    if (i < n) {
        // The last group: "xx==" or "xxx=", or a truncated text.
        const std::size_t left = n - i;
        for (std::size_t k = 0; k < left && k < 2; ++k) {
            if (kValues[static_cast<unsigned char>(text[i + k])] < 0) return illegal(i + k);
        }
        // A text such as "TWF" has no fourth character, so the error points just past its end. The
        // reads below rely on all four being there.
        if (left < 4) return illegal(n);
        const std::int8_t a = kValues[static_cast<unsigned char>(text[i])];
        const std::int8_t b = kValues[static_cast<unsigned char>(text[i + 1])];
        if (text[i + 2] == '=') {
            // "xx==": one byte; the low four bits of b must be zero.
            if (text[i + 3] != '=') return illegal(i + 3);
            // These bits would be lost in decoding: "TR==" would give the same byte as "TQ==", so
            // it is refused at offset 1.
            if ((b & 0x0F) != 0) return illegal(i + 1);
            out[o++] = static_cast<char>(a << 2 | b >> 4);
        } else {
            const std::int8_t c = kValues[static_cast<unsigned char>(text[i + 2])];
            if (c < 0) return illegal(i + 2);
            // text[i + 3] is '=' by the loop condition; low two bits of c zero.
            if ((c & 0x03) != 0) return illegal(i + 2);
            out[o++] = static_cast<char>(a << 2 | b >> 4);
            // For "TWE=" the values are 19, 22 and 4: the first byte is 19 * 4 + 1 = 77, the
            // second 6 * 16 + 1 = 97, which is "Ma".
            out[o++] = static_cast<char>((b & 0x0F) << 4 | c >> 2);
        }
    }
    out.resize(o);
    return out;
}

}  // namespace ulmor::updater
