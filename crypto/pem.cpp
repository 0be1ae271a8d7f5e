#include "crypto/pem.h"

#include "base/base64.h"
#include "crypto/wipe.h"

namespace ulmor::crypto {

namespace {
constexpr std::size_t kLineLength = 64;
}  // namespace

std::string pemBlock(std::string_view label, std::string_view der) {
    WipedString body(encodeBase64(der));
    const std::string begin = "-----BEGIN " + std::string(label) + "-----\n";
    const std::string end = "-----END " + std::string(label) + "-----\n";
    std::string out;
    // Room for everything up front: a growing string would leave copies of
    // the body in the memory it gives back.
    out.reserve(begin.size() + body.bytes.size() + body.bytes.size() / kLineLength + 1 + end.size());
    out += begin;
    for (std::size_t at = 0; at < body.bytes.size(); at += kLineLength) {
        out.append(body.bytes, at, kLineLength);
        out += '\n';
    }
    out += end;
    return out;
}

}  // namespace ulmor::crypto
