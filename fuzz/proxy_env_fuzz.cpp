// The proxy choice from the environment on arbitrary values. Input, one a
// line: a URL's host, HTTPS_PROXY, NO_PROXY, a second NO_PROXY list.
// Checks, besides "no crash, no sanitizer report":
// - a proxy is chosen only when HTTPS_PROXY is set, and then it is that
//   value; a direct connection only when NO_PROXY is set and lists the
//   URL's host, whatever user information, port, path or query the URL
//   has beside it;
// - NO_PROXY is a list: two lists joined list what either does, and
//   letter case matters neither in the host nor in the list;
// - a name listed is listed with every name below it;
// - a proxy address is host:port with a port from 1 to 65535, never holds
//   user information or a path, and reads back to itself, with or without
//   its http:// scheme.
// Seeds (corpus/proxy_env/): the transports' proxy tests: names with and
// without a leading dot, "*", IPv4 and IPv6 addresses and CIDR ranges,
// ports, schemes, user information and spaces.
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_proxy.h"

namespace {

using namespace ulmor::platform::http;

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::string> lines(std::string_view text, std::size_t count) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        out.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    out.resize(std::max(out.size(), count));
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::string> setOrNot(const std::string& value) {
    if (value == "-") return std::nullopt;
    return value;
}

// A host the URL's other parts cannot be told from.
bool plainHost(std::string_view host) { return host.find_first_of("/?#@:[]") == std::string_view::npos; }

// No IPv4 or IPv6 address holds a letter past f: such a host is a name.
bool isName(std::string_view host) {
    for (const char c : host) {
        const auto l = std::tolower(static_cast<unsigned char>(c));
        if (l > 'f' && l <= 'z') return true;
    }
    return false;
}

void checkChoice(const std::string& host, const std::string& proxy, const std::string& noProxy) {
    const std::string url = "https://player@" + host + ":8443/ulmor/client.zip?t=1";
    const ProxyChoice choice = chooseProxy(url, setOrNot(proxy), setOrNot(noProxy));
    const bool proxySet = proxy != "-" && !proxy.empty();
    const bool listed = noProxy != "-" && !noProxy.empty() && bypassesProxy(host, noProxy);
    switch (choice.kind) {
        case ProxyChoice::Kind::Proxy: check(proxySet && choice.proxy == proxy); break;
        case ProxyChoice::Kind::Direct: check(noProxy != "-" && !noProxy.empty()); break;
        case ProxyChoice::Kind::System: check(!proxySet); break;
    }
    if (plainHost(host)) check((choice.kind == ProxyChoice::Kind::Direct) == listed);
}

void checkList(const std::string& host, const std::string& a, const std::string& b) {
    const bool inA = bypassesProxy(host, a);
    check(bypassesProxy(host, a + "," + b) == (inA || bypassesProxy(host, b)));
    check(bypassesProxy(upper(host), a) == inA);
    check(bypassesProxy(host, upper(a)) == inA);
    if (inA && isName(host) && !host.ends_with('.')) check(bypassesProxy("cdn." + host, a));
}

void checkAddress(const std::string& value) {
    const auto address = httpProxyAddress(value);
    if (!address) return;
    check(address->find_first_of("@/?#") == std::string::npos);
    const auto colon = address->rfind(':');
    check(colon != std::string::npos && colon > 0);
    const std::string_view port = std::string_view(*address).substr(colon + 1);
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    check(ec == std::errc() && end == port.data() + port.size() && number >= 1 && number <= 65535);
    check(httpProxyAddress(*address) == *address);
    check(httpProxyAddress("http://" + *address + "/") == *address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const auto values = lines(std::string_view(reinterpret_cast<const char*>(bytes), size), 4);
    const std::string& host = values[0];
    checkChoice(host, values[1], values[2]);
    checkList(host, values[2], values[3]);
    checkAddress(values[1]);
    return 0;
}
