#include "platform/http_body_base.h"

#include "platform/http_policy.h"

namespace ulmor::platform {

HttpBodyBase::HttpBodyBase(std::string_view url, const HttpSettings& settings, const HttpRequest& request)
    : url_(url),
      total_(settings.totalTimeout),
      stall_(settings.stallTimeout),
      request_(request),
      deadline_(Clock::now() + settings.totalTimeout) {}

Result<HttpResponse> HttpBodyBase::respond(std::unique_ptr<HttpBodyBase> body) {
    if (auto started = body->start(); !started) return fail(http::transportError(body->url_, started.error()));
    const ResponseHead& head = body->head_;
    if (auto refused = http::refusedRedirect(body->url_, head.status, head.location)) return fail(std::move(*refused));

    HttpResponse response;
    response.status = head.status;
    body->describe(response);
    response.body = std::move(body);
    return response;
}

Result<std::size_t> HttpBodyBase::read(char* data, std::size_t size) {
    if (givenUp_) return fail(http::bodyError(url_, *givenUp_));
    if (closed_) return fail(http::bodyError(url_, Error("the body is closed")));
    auto n = gzip_ ? gzip_->read(data, size) : readRaw(data, size);
    if (!n) return fail(http::bodyError(url_, std::move(n.error())));
    return n;
}

std::optional<std::uint64_t> HttpBodyBase::announcedLength() const {
    // Bytes decoded from gzip are not the bytes Content-Length counts.
    if (head_.gzip) return std::nullopt;
    return sentLength_;
}

Status HttpBodyBase::close() {
    if (closed_) return {};
    closed_ = true;
    gzip_.reset();
    return closeTransport();
}

Error HttpBodyBase::deadlineError() const { return http::deadlineExceeded(total_); }

Error HttpBodyBase::stallError() const { return http::stalled(stall_); }

std::vector<std::string> HttpBodyBase::requestHeaders() const {
    if (!request_.rangeFrom) return {"Accept-Encoding: gzip"};
    std::vector<std::string> lines{"Range: bytes=" + std::to_string(*request_.rangeFrom) + "-"};
    if (!request_.ifRange.empty()) lines.push_back("If-Range: " + request_.ifRange);
    return lines;
}

Status HttpBodyBase::takeHead(ResponseHead head) {
    auto length = http::announcedLength(head.contentLengths);
    if (!length) return fail(std::move(length.error()));
    // A chunked body has no length of its own, whatever Content-Length says.
    if (!head.chunked) sentLength_ = *length;
    if (head.gzip) gzip_ = std::make_unique<GzipReader>(raw_);
    head_ = std::move(head);
    return {};
}

void HttpBodyBase::giveUp(Error why) {
    if (!givenUp_) givenUp_ = std::move(why);
}

void HttpBodyBase::describe(HttpResponse& response) const {
    response.etag = head_.etag;
    response.lastModified = head_.lastModified;
    response.date = head_.date;
    response.contentRange = head_.contentRange;
    response.decoded = head_.gzip;
}

}  // namespace ulmor::platform
