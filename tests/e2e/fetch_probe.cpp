// Calls launcher::fetch the way the launcher does and prints the outcome as
// one JSON line, so that the end-to-end tests drive the Linux program and
// the .exe under Wine alike.
//
//   fetch_probe URL [--timeout-ms N] [--stall-ms N] [--chunk N]
//
// Without --timeout-ms or --stall-ms the process-wide client is used. Output:
//   {"phase":"fetch","kind":K,"text":T}            fetch failed (exit 1)
//   {"phase":"read","kind":K,"text":T,"bytes":N}   reading the body failed (exit 1)
//   {"phase":"done","bytes":N,"sha256":H}          the whole body arrived (exit 0)
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/ulmor-launcher/fetch.h"
#include "crypto/sha256.h"
#include "platform/console.h"

namespace {

using ulmor::Error;
using ulmor::ErrorKind;

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, the byte 0xC3 would be -61 and pass for a control character below.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            // Six characters and the terminator need seven bytes.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Without a default label the compiler can warn when a new kind has no word here.
const char* kindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Plain: return "plain";
        case ErrorKind::System: return "system";
        case ErrorKind::Transport: return "transport";
        case ErrorKind::Status: return "status";
        case ErrorKind::Cancelled: return "cancelled";
    }
    return "unknown";
}

// Gives two members without braces, so the caller can put the phase before them and a byte count
// after.
std::string errorFields(const Error& error) {
    return std::string("\"kind\":\"") + kindName(error.kind()) + "\",\"text\":" + jsonString(error.text());
}

// Accepts only a whole positive decimal number: "10x" stops short of the end, "0" and "-5" are not
// positive, and a value too large for long long sets ec.
std::optional<long long> number(std::string_view text) {
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

// Exit code 2 keeps a wrong command line apart from a failed fetch or read, which exits with 1.
int usage() {
    ulmor::platform::writeStderr("usage: fetch_probe URL [--timeout-ms N] [--stall-ms N] [--chunk N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    std::string_view url = args[0];
    std::optional<long long> timeoutMs;
    std::optional<long long> stallMs;
    long long chunk = 64LL * 1024;
    // Options come in pairs of name and value. With only "URL --chunk", i is 1 and the size 2, so
    // the value is absent and usage() answers. A repeated option takes its last value.
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage();
        auto value = number(args[i + 1]);
        if (!value) return usage();
        if (args[i] == "--timeout-ms") {
            timeoutMs = value;
        } else if (args[i] == "--stall-ms") {
            stallMs = value;
        } else if (args[i] == "--chunk") {
            chunk = *value;
        } else {
            return usage();
        }
    }

    const ulmor::platform::HttpSettings defaults;
    // When just one limit is given, the other keeps its normal value.
    const auto timeout = timeoutMs ? std::chrono::milliseconds(*timeoutMs) : ulmor::launcher::kCdnTotalTimeout;
    const auto stall = stallMs ? std::chrono::milliseconds(*stallMs) : defaults.stallTimeout;
    // This client is a temporary, gone before the first read, so the body must not depend on it.
    auto body =
        timeoutMs || stallMs ? ulmor::launcher::CdnClient(timeout, stall).fetch(url) : ulmor::launcher::fetch(url);
    if (!body) {
        ulmor::platform::writeStdout("{\"phase\":\"fetch\"," + errorFields(body.error()) + "}\n");
        return 1;
    }

    auto sha = ulmor::crypto::Sha256::create();
    // Exit code 3, with no JSON line, means that the hash could not be set up.
    if (!sha) return 3;
    // number() has ruled out a chunk of 0, for which a read could return 0 bytes and look like the
    // end of the body.
    std::vector<char> buffer(static_cast<std::size_t>(chunk));
    unsigned long long total = 0;
    for (;;) {
        auto n = (*body)->read(buffer.data(), buffer.size());
        if (!n) {
            // total counts the bytes that arrived before the failure.
            ulmor::platform::writeStdout("{\"phase\":\"read\"," + errorFields(n.error()) +
                                         ",\"bytes\":" + std::to_string(total) + "}\n");
            return 1;
        }
        if (*n == 0) break;
        sha->update(std::string_view(buffer.data(), *n));
        total += *n;
    }
    (void)(*body)->close();

    const std::string hex = sha->finishHex();
    ulmor::platform::writeStdout("{\"phase\":\"done\",\"bytes\":" + std::to_string(total) + ",\"sha256\":\"" + hex +
                                 "\"}\n");
    return 0;
}
