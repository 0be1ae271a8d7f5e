#include "base/base64.h"

#include <array>
#include <cstdint>

namespace ulmor {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}();

// Per position in a group of four: the character's six bits already shifted
// into place, or kBad. One OR of four lookups decodes a group, and one test
// finds any bad character among them.
constexpr std::uint32_t kBad = 0x80000000u;
constexpr auto makeShifted(int shift) {
    std::array<std::uint32_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const std::int8_t v = kValues[static_cast<std::size_t>(c)];
        t[static_cast<std::size_t>(c)] = v < 0 ? kBad : static_cast<std::uint32_t>(v) << shift;
    }
    return t;
}
constexpr auto kShift18 = makeShifted(18);
constexpr auto kShift12 = makeShifted(12);
constexpr auto kShift6 = makeShifted(6);
constexpr auto kShift0 = makeShifted(0);

std::unexpected<Error> illegal(std::size_t offset) {
    return fail("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string encodeBase64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest != 0) {
        const std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::string> decodeBase64(std::string_view text) {
    const std::size_t n = text.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    std::string out;
    std::size_t bad = SIZE_MAX;  // offset of the first illegal character
    // resize_and_overwrite: the output is written once, not zeroed first.
    out.resize_and_overwrite(n / 4 * 3, [&](char* o, std::size_t) -> std::size_t {
        std::size_t w = 0;
        std::size_t i = 0;
        // Whole groups of four alphabet characters, all but possibly the
        // last.
        for (; i + 4 < n || (i + 4 == n && text[n - 1] != '='); i += 4) {
            const std::uint32_t v = kShift18[at(i)] | kShift12[at(i + 1)] | kShift6[at(i + 2)] | kShift0[at(i + 3)];
            if ((v & kBad) != 0) {
                for (std::size_t k = 0;; ++k) {
                    if (kValues[at(i + k)] < 0) {
                        bad = i + k;
                        return 0;
                    }
                }
            }
            o[w++] = static_cast<char>(v >> 16);
            o[w++] = static_cast<char>(v >> 8);
            o[w++] = static_cast<char>(v);
        }
        if (i == n) return w;
        // The last group: "xx==" or "xxx=", or a truncated text.
        const std::size_t left = n - i;
        for (std::size_t k = 0; k < left && k < 2; ++k) {
            if (kValues[at(i + k)] < 0) {
                bad = i + k;
                return 0;
            }
        }
        if (left < 4) {
            bad = n;
            return 0;
        }
        const std::int8_t a = kValues[at(i)];
        const std::int8_t b = kValues[at(i + 1)];
        if (text[i + 2] == '=') {
            // "xx==": one byte; the low four bits of b must be zero.
            if (text[i + 3] != '=')
                bad = i + 3;
            else if ((b & 0x0F) != 0)
                bad = i + 1;
            if (bad != SIZE_MAX) return 0;
            o[w++] = static_cast<char>(a << 2 | b >> 4);
            return w;
        }
        const std::int8_t c = kValues[at(i + 2)];
        // text[i + 3] is '=' by the loop condition; the low two bits of c
        // must be zero.
        if (c < 0 || (c & 0x03) != 0) {
            bad = i + 2;
            return 0;
        }
        o[w++] = static_cast<char>(a << 2 | b >> 4);
        o[w++] = static_cast<char>((b & 0x0F) << 4 | c >> 2);
        return w;
    });
    if (bad != SIZE_MAX) return illegal(bad);
    return out;
}

}  // namespace ulmor
