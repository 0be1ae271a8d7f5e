// HTTPS GET as the CDN client needs it: one request, its status, the headers
// a resumed download needs, and a body the caller pulls at its own pace.
// libcurl on POSIX, WinHTTP on Windows.
//
// The transports never follow a redirect: a 301, 302, 303, 307 or 308 that
// names a Location fails the request with a transport error whose URL is
// the target ("unexpected CDN redirect"), and the target is never asked
// for. A 3xx without a Location is an ordinary response.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/stream.h"

namespace ulmor::platform {

struct HttpSettings {
    // Counted from the start of a request; covers name resolution,
    // connecting, TLS, waiting for the headers and reading the whole body.
    std::chrono::milliseconds totalTimeout{std::chrono::seconds(900)};
    // The longest a request waits for its next byte (the headers or the
    // body) before it is given up: a server that stopped sending ends the
    // request long before the total timeout, and a download resumes.
    std::chrono::milliseconds stallTimeout{std::chrono::seconds(60)};
};

// The body of a response, still arriving. read() fails once the request's
// total timeout has passed, or when no byte came within the stall timeout;
// that failure is a plain error ("read \"URL\":
// cause"), never a transport error, since the response itself was received.
class HttpBody : public Reader {
public:
    // Ends the transfer and gives up the connection; reading afterwards
    // fails. The destructor closes too. A failure to close a body that was
    // only read is the caller's to ignore.
    [[nodiscard]] virtual Status close() = 0;

    // The body's length as the response's Content-Length announced it, when
    // the bytes read are the bytes sent: none for a body without one, a
    // chunked body, or one the transport decodes from gzip.
    [[nodiscard]] virtual std::optional<std::uint64_t> announcedLength() const = 0;
};

// What one request asks beyond its URL.
struct HttpRequest {
    // Sends "Range: bytes=N-", with "If-Range: V" when `ifRange` is set.
    // Such a request does not ask for gzip: its offsets count stored bytes.
    std::optional<std::uint64_t> rangeFrom;
    std::string ifRange;
    // Seen at least every 250 ms while the request or a read of its body
    // waits; a stop fails either with ErrorKind::Cancelled.
    std::stop_token stop;
};

struct HttpResponse {
    int status = 0;
    std::unique_ptr<HttpBody> body;
    // Header values as sent, "" for one that is absent.
    std::string etag;
    std::string lastModified;
    std::string contentRange;
    // The server's clock when it answered (the Date header).
    std::string date;
    // The body is the response's gzip coding removed.
    bool decoded = false;
};

// Sends GET `url` (an https URL) with no headers of our own beyond asking for
// gzip, which is removed transparently, or those `request` asks for. The proxy is the one HTTPS_PROXY and
// NO_PROXY choose (http_proxy.h), else the system's; trusted certificates are
// the system's. Fails with a transport error (ErrorKind::Transport, text
// "Get \"URL\": cause") when no acceptable response arrived: name
// resolution, connection, proxy, TLS, the total or the stall timeout before
// the headers,
// a malformed response, or a refused redirect; a stop request fails it with
// ErrorKind::Cancelled instead.
[[nodiscard]] Result<HttpResponse> httpGet(std::string_view url, const HttpSettings& settings,
                                           const HttpRequest& request = {});

}  // namespace ulmor::platform
