/*
 * Decides from two variable values whether a URL is reached directly, through a named proxy or by
 * the system's settings, and separately turns a proxy's value into "host:port". environmentProxy
 * reads the variables and hands them to chooseProxy, which takes the host out of the URL and asks
 * bypassesProxy about it. There the host is parsed as an address once, and the result decides
 * whether list entries are compared as names or as address bits.
 */
#include "platform/http_proxy.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "base/quote.h"
#include "platform/env.h"

namespace ulmor::platform::http {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The host of an absolute URL, brackets of an IPv6 address kept.
std::string_view urlHost(std::string_view url) {
    const auto start = url.find("://");
    if (start == std::string_view::npos) return {};
    std::string_view authority = url.substr(start + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // Without a closing bracket, find returns npos and adding 1 wraps to 0, so the host comes out
    // empty.
    if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
    return authority.substr(0, authority.find(':'));
}

std::optional<std::uint32_t> parseIpv4(std::string_view text) {
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (!text.starts_with('.')) return std::nullopt;
            text.remove_prefix(1);
        }
        unsigned value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end == text.data() || value > 255) return std::nullopt;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        address = address << 8 | value;
    }
    if (!text.empty()) return std::nullopt;
    return address;
}

// An IPv6 address as its 16 bytes ("::" and an IPv4 tail allowed).
std::optional<std::array<std::uint8_t, 16>> parseIpv6(std::string_view text) {
    std::array<std::uint16_t, 8> groups{};
    int count = 0;
    // The number of groups read before "::", or -1 while none has been seen.
    int gap = -1;
    if (text.starts_with("::")) {
        gap = 0;
        text.remove_prefix(2);
    }
    while (!text.empty()) {
        if (count == 8) return std::nullopt;
        // Only the last piece can be an IPv4 tail, hence the test that no colon follows. It fills
        // two groups, so at most six may come before it.
        if (text.find('.') != std::string_view::npos && text.find(':') == std::string_view::npos) {
            auto v4 = parseIpv4(text);
            if (!v4 || count > 6) return std::nullopt;
            groups[count++] = static_cast<std::uint16_t>(*v4 >> 16);
            groups[count++] = static_cast<std::uint16_t>(*v4 & 0xffff);
            text = {};
            break;
        }
        unsigned value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
        const auto digits = end - text.data();
        // At most four digits keep the value within the 16 bits of a group.
        if (ec != std::errc() || digits == 0 || digits > 4) return std::nullopt;
        groups[count++] = static_cast<std::uint16_t>(value);
        text.remove_prefix(static_cast<std::size_t>(digits));
        if (text.starts_with("::")) {
            if (gap >= 0) return std::nullopt;
            gap = count;
            text.remove_prefix(2);
        } else if (text.starts_with(':')) {
            text.remove_prefix(1);
            // A single colon must be followed by another group; only "::" may end the address.
            if (text.empty()) return std::nullopt;
        } else if (!text.empty()) {
            return std::nullopt;
        }
    }
    // Without "::" all eight groups must be there; with it at most seven, since it has to stand
    // for at least one.
    if (gap < 0 ? count != 8 : count > 7) return std::nullopt;
    std::array<std::uint16_t, 8> full{};
    // The groups after the gap move to the end and zeros fill the middle. "2001:db8::1" has count
    // 3 and gap 2, so tail is 1: two groups stay in front and the 1 lands in full[7].
    const int tail = gap < 0 ? 0 : count - gap;
    for (int i = 0; i < count - tail; ++i) full[i] = groups[i];
    for (int i = 0; i < tail; ++i) full[8 - tail + i] = groups[count - tail + i];
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < full.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xff);
    }
    return bytes;
}

// An address as bytes, IPv4 as its 4; empty when `host` is a name.
std::string addressBytes(std::string_view host) {
    // Brackets are dropped so that a URL's "[::1]" equals a list entry written "::1".
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    if (auto v4 = parseIpv4(host)) {
        return {static_cast<char>(*v4 >> 24), static_cast<char>(*v4 >> 16 & 0xff), static_cast<char>(*v4 >> 8 & 0xff),
                static_cast<char>(*v4 & 0xff)};
    }
    if (auto v6 = parseIpv6(host)) return {v6->begin(), v6->end()};
    return {};
}

bool samePrefix(const std::string& a, const std::string& b, unsigned bits) {
    // Unequal sizes mean IPv4 against IPv6, or an entry that is no address and so has no bytes.
    // The bound on bits keeps the loop inside both strings.
    if (a.size() != b.size() || bits > a.size() * 8) return false;
    for (unsigned i = 0; i < bits; ++i) {
        const unsigned mask = 0x80U >> (i % 8);
        if ((static_cast<unsigned char>(a[i / 8]) & mask) != (static_cast<unsigned char>(b[i / 8]) & mask)) {
            return false;
        }
    }
    return true;
}

bool matchesAddress(const std::string& address, std::string_view entry) {
    std::string_view network = entry;
    unsigned bits = static_cast<unsigned>(address.size() * 8);
    if (auto slash = entry.find('/'); slash != std::string_view::npos) {
        network = entry.substr(0, slash);
        const std::string_view length = entry.substr(slash + 1);
        auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), bits);
        if (ec != std::errc() || end != length.data() + length.size()) return false;
    }
    return samePrefix(address, addressBytes(network), bits);
}

// Expects both sides in lower case, as bypassesProxy passes them. The dot before the suffix keeps
// whole labels apart: "example.com" covers "a.example.com" but not "badexample.com".
bool matchesName(std::string_view host, std::string_view entry) {
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.ends_with('.')) entry.remove_suffix(1);
    if (entry.empty()) return false;
    if (host == entry) return true;
    return host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.';
}

std::optional<std::string> setValue(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::optional<std::string> variable(const char* lowerName, const char* upperName) {
    // An empty lower-case variable counts as not set, so the upper-case one is still consulted.
    if (auto value = setValue(environmentVariable(lowerName))) return value;
    return setValue(environmentVariable(upperName));
}

}  // namespace

bool bypassesProxy(std::string_view host, std::string_view noProxy) {
    std::string name = lower(host);
    // A fully qualified "example.com." is the same host as "example.com"; matchesName drops the
    // dot from the entry likewise.
    if (name.ends_with('.')) name.pop_back();
    const std::string address = addressBytes(name);
    while (!noProxy.empty()) {
        const auto comma = noProxy.find(',');
        const std::string entry = lower(trim(noProxy.substr(0, comma)));
        noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
        if (entry == "*") return true;
        if (entry.empty()) continue;
        if (address.empty() ? matchesName(name, entry) : matchesAddress(address, entry)) return true;
    }
    return false;
}

ProxyChoice chooseProxy(std::string_view url, std::optional<std::string> httpsProxy,
                        std::optional<std::string> noProxy) {
    httpsProxy = setValue(std::move(httpsProxy));
    noProxy = setValue(std::move(noProxy));
    // The list is checked before the proxy, and a listed host is Direct even when no proxy is
    // named, so the system's settings do not apply to it.
    if (noProxy && bypassesProxy(urlHost(url), *noProxy)) return {ProxyChoice::Kind::Direct, {}};
    if (httpsProxy) return {ProxyChoice::Kind::Proxy, std::move(*httpsProxy)};
    return {};
}

ProxyChoice environmentProxy(std::string_view url) {
    return chooseProxy(url, variable("https_proxy", "HTTPS_PROXY"), variable("no_proxy", "NO_PROXY"));
}

Result<std::string> httpProxyAddress(std::string_view value) {
    const std::string text(value);
    value = trim(value);
    if (auto scheme = value.find("://"); scheme != std::string_view::npos) {
        if (lower(value.substr(0, scheme)) != "http") {
            return fail("unsupported proxy scheme " + quote(value.substr(0, scheme)));
        }
        value.remove_prefix(scheme + 3);
    }
    if (value.ends_with('/')) value.remove_suffix(1);
    // Spaces around the value are trimmed; within it (after "http://") they
    // can be part of no host.
    if (value.find_first_of("@/?# \t") != std::string_view::npos) return fail("invalid proxy address " + quote(text));
    std::string_view host = value;
    std::string_view port = "1080";
    const auto colon = value.rfind(':');
    // A colon with "]" after it belongs to an IPv6 address, not to a port: "[::1]" becomes
    // "[::1]:1080", while "[::1]:3128" splits at its last colon.
    if (colon != std::string_view::npos && value.find(']', colon) == std::string_view::npos) {
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
    }
    unsigned number = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    // A colon with nothing after it leaves an empty port, which fails to parse and is refused
    // rather than given the default.
    if (host.empty() || ec != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) {
        return fail("invalid proxy address " + quote(text));
    }
    return std::string(host) + ":" + std::string(port);
}

}  // namespace ulmor::platform::http
