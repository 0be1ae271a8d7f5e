// What both HTTPS transports decide alike, so that a request fails the same
// way on every target: the texts of transport and body errors, and the
// refusal of redirects with the target resolved against the request URL.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ulmor::platform::http {

// "Get \"URL\": cause", of kind Transport whatever the cause's kind; a
// cancelled request stays the cancellation, since no failure of the CDN's
// or the network's must be made of it.
[[nodiscard]] Error transportError(std::string_view url, Error cause);

// "read \"URL\": cause": the body of a received response failed. Plain, so a
// caller that looks for transport errors never takes it for one. A
// cancelled read stays the cancellation.
[[nodiscard]] Error bodyError(std::string_view url, Error cause);
// Whether the error is (or wraps) one that bodyError made.
[[nodiscard]] bool isBodyError(const Error& error) noexcept;

// The longest a transport waits before it looks at the stop token again.
inline constexpr std::chrono::milliseconds kStopPollInterval{250};

// The cause given when a request outlives its total timeout.
[[nodiscard]] Error deadlineExceeded(std::chrono::milliseconds totalTimeout);

// The cause given when no byte arrived within a request's stall timeout.
[[nodiscard]] Error stalled(std::chrono::milliseconds stallTimeout);

// The length a response announces, from the values of its Content-Length
// fields in order (a value may itself list several, comma-separated). Values
// that disagree make the response malformed; one that is no number is
// ignored. Nothing when no value is a number.
[[nodiscard]] Result<std::optional<std::uint64_t>> announcedLength(const std::vector<std::string>& values);

// Whether a Content-Encoding value is gzip alone, the one coding both
// transports ask for and remove.
[[nodiscard]] bool isGzipCoding(std::string_view contentEncoding);

// The cause given when a proxy answers 407: proxies that ask for
// credentials are not supported, and the request fails as for any other
// proxy failure.
[[nodiscard]] Error proxyAuthenticationRequired();

// The transport error for a response that would redirect (301, 302, 303, 307
// or 308 with a non-empty Location), else nothing. `location` is the raw
// header value, "" when there was none.
[[nodiscard]] std::optional<Error> refusedRedirect(std::string_view requestUrl, int status, std::string_view location);

// The absolute URL a reference (a Location value) names when read against
// `base` (RFC 3986, section 5.2).
[[nodiscard]] std::string resolveReference(std::string_view base, std::string_view reference);

// Only https URLs are ever requested; anything else is refused before a
// connection is made. Returns the refusal's cause.
[[nodiscard]] std::optional<Error> unsupportedScheme(std::string_view url);

}  // namespace ulmor::platform::http
