// The proxy a request goes through when the environment names one, decided
// alike on every target: HTTPS_PROXY (or https_proxy) names it, NO_PROXY (or
// no_proxy) lists the hosts reached directly. With neither set, the
// transport keeps the system's own settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::platform::http {

struct ProxyChoice {
    enum class Kind { System, Direct, Proxy };
    Kind kind = Kind::System;
    std::string proxy;  // the variable's value, for Kind::Proxy
};

// The choice for `url` given the two variables' values (nullopt: not set;
// an empty value counts as not set).
[[nodiscard]] ProxyChoice chooseProxy(std::string_view url, std::optional<std::string> httpsProxy,
                                      std::optional<std::string> noProxy);

// The same, read from this process's environment; the lower-case name wins
// where both are set.
[[nodiscard]] ProxyChoice environmentProxy(std::string_view url);

// Whether `host` (a URL's host: a name, an IPv4 address or a bracketed IPv6
// address) is listed in `noProxy`: entries separated by commas, "*" for
// every host, a name for itself and every name below it (a leading dot
// allowed), an address for itself, or an address range in CIDR form.
// Names are compared without regard to letter case.
[[nodiscard]] bool bypassesProxy(std::string_view host, std::string_view noProxy);

// "host:port" of an HTTP proxy named as "http://host[:port][/]" or
// "host[:port]", the port 1080 when none is given; any other scheme, user
// information or an empty host is refused.
[[nodiscard]] Result<std::string> httpProxyAddress(std::string_view value);

}  // namespace ulmor::platform::http
