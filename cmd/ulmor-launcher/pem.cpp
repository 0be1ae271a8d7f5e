/*
 * Encodes bytes as Base64 and wraps the text between BEGIN and END lines that carry the caller's
 * label.
 */
#include "cmd/ulmor-launcher/pem.h"

#include <cstdint>

namespace ulmor::launcher {

namespace {

constexpr std::size_t kLineLength = 64;

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            // The cast keeps a byte of 0x80 or more from sign-extending over the rest of the
            // group; missing bytes count as zero.
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        // n input bytes yield n + 1 characters, then padding: the single byte 0x4D makes the group
        // 0x4D0000 and gives "TQ==".
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

}  // namespace

std::string pemBlock(std::string_view label, std::string_view der) {
    const std::string body = base64(der);
    std::string out = "-----BEGIN " + std::string(label) + "-----\n";
    for (std::size_t at = 0; at < body.size(); at += kLineLength) out += body.substr(at, kLineLength) + "\n";
    out += "-----END " + std::string(label) + "-----\n";
    return out;
}

}  // namespace ulmor::launcher
