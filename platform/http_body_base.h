// What every HTTPS transport's body is made of, whatever moves its bytes:
// the request and its deadline, the final response's headers, the gzip
// decoding, the announced length, and reading and closing as the caller
// sees them. A transport supplies only its own part: starting the request,
// the raw reads with their waiting and cancellation, and closing its
// handles.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/stream.h"
#include "platform/http.h"
#include "platform/http_gzip.h"

namespace ulmor::platform {

// The final response's header block as a transport found it.
struct ResponseHead {
    int status = 0;
    std::string location;  // the raw value, "" when absent
    std::string etag;
    std::string lastModified;
    std::string date;
    std::string contentRange;
    std::vector<std::string> contentLengths;  // each Content-Length value, in order
    bool chunked = false;                     // a Transfer-Encoding was sent
    bool gzip = false;                        // the coding is gzip alone
};

// A transport's destructor must call close(): the base cannot reach the
// transport's handles once its own part is gone.
class HttpBodyBase : public HttpBody {
public:
    // Transports take this constructor as their own.
    HttpBodyBase(std::string_view url, const HttpSettings& settings, const HttpRequest& request);
    HttpBodyBase(const HttpBodyBase&) = delete;
    HttpBodyBase& operator=(const HttpBodyBase&) = delete;

    // Starts `body`'s request and makes the response of it. A failure to
    // start is a transport error of the URL; a redirect is refused.
    [[nodiscard]] static Result<HttpResponse> respond(std::unique_ptr<HttpBodyBase> body);

    [[nodiscard]] Result<std::size_t> read(char* data, std::size_t size) final;
    [[nodiscard]] std::optional<std::uint64_t> announcedLength() const final;
    [[nodiscard]] Status close() final;

protected:
    using Clock = std::chrono::steady_clock;

    [[nodiscard]] const std::string& url() const noexcept { return url_; }
    [[nodiscard]] std::chrono::milliseconds totalTimeout() const noexcept { return total_; }
    [[nodiscard]] Clock::time_point deadline() const noexcept { return deadline_; }
    [[nodiscard]] bool deadlinePassed() const { return Clock::now() >= deadline_; }
    [[nodiscard]] Error deadlineError() const;
    [[nodiscard]] std::chrono::milliseconds stallTimeout() const noexcept { return stall_; }
    [[nodiscard]] Error stallError() const;
    [[nodiscard]] bool stopRequested() const { return request_.stop.stop_requested(); }

    // The header lines the request sends beyond the transport's own. gzip
    // is asked for, and removed by the one decoder all targets share; never
    // on a range request, whose offsets are of stored bytes.
    [[nodiscard]] std::vector<std::string> requestHeaders() const;

    // Takes the final response's headers; fails when they are malformed.
    [[nodiscard]] Status takeHead(ResponseHead head);

    // The Content-Length of a body not sent chunked: the count of raw bytes
    // that make it up, decoded from gzip or not.
    [[nodiscard]] std::optional<std::uint64_t> sentLength() const noexcept { return sentLength_; }

    // The transport has given the request up (stopped, or past the
    // deadline): every later read fails with the first reason given.
    void giveUp(Error why);
    [[nodiscard]] const std::optional<Error>& givenUp() const noexcept { return givenUp_; }

private:
    // Sets the request up and runs it until its final headers are in
    // (takeHead), else fails with the request's own cause.
    [[nodiscard]] virtual Status start() = 0;
    // The body as the server sends it, still coded.
    [[nodiscard]] virtual Result<std::size_t> readRaw(char* data, std::size_t size) = 0;
    // Ends the transfer and gives up the transport's handles; called once.
    [[nodiscard]] virtual Status closeTransport() = 0;

    class RawStream final : public Reader {
    public:
        explicit RawStream(HttpBodyBase& body) : body_(body) {}
        [[nodiscard]] Result<std::size_t> read(char* data, std::size_t size) override {
            return body_.readRaw(data, size);
        }

    private:
        HttpBodyBase& body_;
    };

    // The headers a resumed download needs, into the response.
    void describe(HttpResponse& response) const;

    std::string url_;
    std::chrono::milliseconds total_;
    std::chrono::milliseconds stall_;
    HttpRequest request_;
    Clock::time_point deadline_;
    ResponseHead head_;
    std::optional<std::uint64_t> sentLength_;
    std::optional<Error> givenUp_;
    RawStream raw_{*this};
    std::unique_ptr<GzipReader> gzip_;  // reads raw_, so declared after it
    bool closed_ = false;
};

}  // namespace ulmor::platform
