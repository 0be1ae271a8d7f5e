// The HTTPS transport on POSIX: libcurl's multi interface driven from the
// caller's own thread. The body is pulled: the write callback buffers up to
// a cap and then pauses the transfer; read() drains the buffer and resumes.
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_gzip.h"
#include "platform/http_policy.h"
#include "platform/http_proxy.h"
#include "platform/unique_handle.h"

namespace ulmor::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes held for the reader before the transfer is paused. Large enough
// that a reader taking big chunks never waits on the network needlessly.
constexpr std::size_t kBufferCap = 1 << 20;
// libcurl's receive buffer; bigger than its default to cut per-chunk costs.
constexpr long kReceiveBufferSize = 512L * 1024;

struct EasyTraits {
    using Value = CURL*;
    static Value invalid() noexcept { return nullptr; }
    static bool close(Value handle) noexcept {
        curl_easy_cleanup(handle);
        return true;
    }
};
struct HeaderListTraits {
    using Value = curl_slist*;
    static Value invalid() noexcept { return nullptr; }
    static bool close(Value list) noexcept {
        curl_slist_free_all(list);
        return true;
    }
};
struct MultiTraits {
    using Value = CURLM*;
    static Value invalid() noexcept { return nullptr; }
    static bool close(Value handle) noexcept { return curl_multi_cleanup(handle) == CURLM_OK; }
};

bool curlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// A header's value without the white space around it and the line end.
std::string headerValue(std::string_view line, std::size_t nameLength) {
    std::string_view value = line.substr(nameLength);
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && isSpace(value.front())) value.remove_prefix(1);
    while (!value.empty() && isSpace(value.back())) value.remove_suffix(1);
    return std::string(value);
}

class CurlBody final : public HttpBody {
public:
    CurlBody(std::string_view url, const HttpSettings& settings, const HttpRequest& request)
        : url_(url),
          total_(settings.totalTimeout),
          request_(request),
          deadline_(Clock::now() + settings.totalTimeout) {}

    ~CurlBody() override { (void)close(); }

    // Sets the transfer up and runs it until the final response's headers
    // are in (or it failed). The error is the transfer's own cause.
    Status start() {
        multi_ = UniqueHandle<MultiTraits>(curl_multi_init());
        easy_ = UniqueHandle<EasyTraits>(curl_easy_init());
        if (!multi_ || !easy_) return fail("out of memory setting up the transfer");
        if (auto status = configure(); !status) return status;
        if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK) {
            return fail("could not start the transfer");
        }
        added_ = true;
        if (auto status = pump([this] { return headersDone_ || malformed_; }); !status) return status;
        if (malformed_) return fail(*malformed_);
        // Once the headers are in, a later failure belongs to the body's reader.
        if (headersDone_) return {};
        return fail(finished_ && result_ != CURLE_OK ? transferError() : Error("the server sent no response"));
    }

    [[nodiscard]] int status() const noexcept { return status_; }
    [[nodiscard]] const std::string& location() const noexcept { return location_; }

    // The headers a resumed download needs, into the response.
    void describe(HttpResponse& response) const {
        response.etag = etag_;
        response.lastModified = lastModified_;
        response.contentRange = contentRange_;
        response.decoded = gzip_ != nullptr;
    }

    Result<std::size_t> read(char* data, std::size_t size) override {
        if (closed_) return fail(http::bodyError(url_, Error("the body is closed")));
        auto n = gzip_ ? gzip_->read(data, size) : readRaw(data, size);
        if (!n) return fail(http::bodyError(url_, std::move(n.error())));
        return n;
    }

    std::optional<std::uint64_t> announcedLength() const override { return announced_; }

    Status close() override {
        if (closed_) return {};
        closed_ = true;
        gzip_.reset();
        if (added_) (void)curl_multi_remove_handle(multi_.get(), easy_.get());
        added_ = false;
        easy_.reset();
        multi_.reset();
        buffer_.clear();
        buffer_.shrink_to_fit();
        return {};
    }

private:
    // The encoded body as the server sends it.
    class RawStream final : public Reader {
    public:
        explicit RawStream(CurlBody& body) : body_(body) {}
        Result<std::size_t> read(char* data, std::size_t size) override { return body_.readRaw(data, size); }

    private:
        CurlBody& body_;
    };

    Result<std::size_t> readRaw(char* data, std::size_t size) {
        if (size == 0) return std::size_t{0};
        if (unread() == 0 && !finished_) {
            if (Clock::now() >= deadline_) return fail(http::deadlineExceeded(total_));
            if (paused_) {
                paused_ = false;
                if (curl_easy_pause(easy_.get(), CURLPAUSE_CONT) != CURLE_OK) {
                    return fail("could not resume the transfer");
                }
            }
            // What arrives now goes straight into the caller's buffer.
            target_ = data;
            targetRoom_ = size;
            targetFilled_ = 0;
            auto status = pump([this] { return targetFilled_ > 0 || unread() > 0; });
            target_ = nullptr;
            if (!status) return fail(status.error());
            if (targetFilled_ > 0) return targetFilled_;
        }
        if (unread() > 0) {
            const std::size_t n = std::min(size, unread());
            std::memcpy(data, buffer_.data() + offset_, n);
            offset_ += n;
            if (offset_ == buffer_.size()) {
                buffer_.clear();
                offset_ = 0;
            }
            return n;
        }
        if (result_ != CURLE_OK) return fail(transferError());
        return std::size_t{0};
    }

    Status configure() {
        CURL* e = easy_.get();
        const std::string url(url_);
        // The environment's proxy as both targets read it; naming the proxy,
        // or "" for none, keeps libcurl from reading the environment itself.
        const http::ProxyChoice proxy = http::environmentProxy(url_);
        const std::string proxyUrl = proxy.kind == http::ProxyChoice::Kind::Proxy ? proxy.proxy : "";
        if (auto listed = listHeaders(); !listed) return listed;
        const auto timeoutMs = static_cast<long>(std::max<std::chrono::milliseconds::rep>(total_.count(), 1));
        errorBuffer_[0] = '\0';
        bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  // Redirects are refused, not followed; see refusedRedirect.
                  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get()) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_PROXY, proxyUrl.c_str()) == CURLE_OK &&
                  // A proxy's reply to CONNECT must never pass for the response.
                  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferSize) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer_) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlBody::onHeader) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_HEADERDATA, this) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlBody::onData) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK;
        if (!ok) return fail("this libcurl lacks a required feature");
        return {};
    }

    // gzip is asked for and removed here, by the decoder both targets
    // share; never on a range request, whose offsets are of stored bytes.
    Status listHeaders() {
        std::vector<std::string> lines;
        if (request_.rangeFrom) {
            lines.push_back("Range: bytes=" + std::to_string(*request_.rangeFrom) + "-");
            if (!request_.ifRange.empty()) lines.push_back("If-Range: " + request_.ifRange);
        } else {
            lines.emplace_back("Accept-Encoding: gzip");
        }
        for (const std::string& line : lines) {
            curl_slist* longer = curl_slist_append(headers_.get(), line.c_str());
            if (longer == nullptr) return fail("out of memory setting up the transfer");
            (void)headers_.release();
            headers_ = UniqueHandle<HeaderListTraits>(longer);
        }
        return {};
    }

    // Runs the transfer until `done()` holds or it ends, waiting on its
    // sockets in between, and looking at the stop token between waits.
    template <class Done>
    Status pump(Done done) {
        while (!done() && !finished_) {
            if (request_.stop.stop_requested()) return fail(cancelledError());
            int running = 0;
            if (CURLMcode code = curl_multi_perform(multi_.get(), &running); code != CURLM_OK) {
                return fail(curl_multi_strerror(code));
            }
            collectResult();
            if (done() || finished_) break;
            const auto wait = static_cast<int>(http::kStopPollInterval.count());
            if (CURLMcode code = curl_multi_poll(multi_.get(), nullptr, 0, wait, nullptr); code != CURLM_OK) {
                return fail(curl_multi_strerror(code));
            }
        }
        return {};
    }

    void collectResult() {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
                finished_ = true;
                result_ = message->data.result;
            }
        }
    }

    [[nodiscard]] std::size_t unread() const noexcept { return buffer_.size() - offset_; }

    [[nodiscard]] Error transferError() const {
        if (errorBuffer_[0] != '\0') return Error(errorBuffer_);
        return Error(curl_easy_strerror(result_));
    }

    // A malformed header block ends the transfer (0 tells libcurl to stop).
    static std::size_t onHeader(char* data, std::size_t, std::size_t size, void* self) {
        auto* body = static_cast<CurlBody*>(self);
        body->header(std::string_view(data, size));
        return body->malformed_ ? 0 : size;
    }

    void header(std::string_view line) {
        if (headersDone_) return;  // trailers
        if (line.starts_with("HTTP/")) {
            location_.clear();
            etag_.clear();
            lastModified_.clear();
            contentRange_.clear();
            contentLengths_.clear();
            chunked_ = false;
            gzip_.reset();
        } else if (line == "\r\n" || line == "\n") {
            long code = 0;
            (void)curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
            // A 1xx is followed by the real response's headers.
            if (code >= 200) finishHeaders(static_cast<int>(code));
        } else if (startsWithNoCase(line, "location:")) {
            location_ = line.substr(9);
        } else if (startsWithNoCase(line, "etag:")) {
            etag_ = headerValue(line, 5);
        } else if (startsWithNoCase(line, "last-modified:")) {
            lastModified_ = headerValue(line, 14);
        } else if (startsWithNoCase(line, "content-range:")) {
            contentRange_ = headerValue(line, 14);
        } else if (startsWithNoCase(line, "content-length:")) {
            contentLengths_.emplace_back(line.substr(15));
        } else if (startsWithNoCase(line, "transfer-encoding:")) {
            chunked_ = true;
        } else if (startsWithNoCase(line, "content-encoding:") && http::isGzipCoding(line.substr(17))) {
            gzip_ = std::make_unique<GzipReader>(raw_);
        }
    }

    void finishHeaders(int status) {
        auto length = http::announcedLength(contentLengths_);
        if (!length) {
            malformed_ = std::move(length.error());
            return;
        }
        if (!chunked_ && !gzip_) announced_ = *length;
        headersDone_ = true;
        status_ = status;
    }

    static std::size_t onData(char* data, std::size_t, std::size_t size, void* self) {
        return static_cast<CurlBody*>(self)->receive(data, size);
    }

    std::size_t receive(const char* data, std::size_t size) {
        // libcurl hands the same bytes again once resumed, so a chunk is
        // either taken whole or refused whole.
        if (unread() >= kBufferCap) {
            paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        std::size_t direct = 0;
        if (target_ != nullptr && unread() == 0) {
            direct = std::min(size, targetRoom_ - targetFilled_);
            std::memcpy(target_ + targetFilled_, data, direct);
            targetFilled_ += direct;
        }
        if (offset_ > 0 && offset_ == buffer_.size()) {
            buffer_.clear();
            offset_ = 0;
        }
        buffer_.append(data + direct, size - direct);
        return size;
    }

    std::string url_;
    std::chrono::milliseconds total_;
    HttpRequest request_;
    UniqueHandle<HeaderListTraits> headers_;
    std::vector<std::string> contentLengths_;
    bool chunked_ = false;
    std::optional<std::uint64_t> announced_;
    std::optional<Error> malformed_;
    RawStream raw_{*this};
    std::unique_ptr<GzipReader> gzip_;
    Clock::time_point deadline_;
    UniqueHandle<MultiTraits> multi_;
    UniqueHandle<EasyTraits> easy_;
    bool added_ = false;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    std::string buffer_;
    std::size_t offset_ = 0;
    char* target_ = nullptr;  // the reader's buffer while read() waits for data
    std::size_t targetRoom_ = 0;
    std::size_t targetFilled_ = 0;
    bool headersDone_ = false;
    bool paused_ = false;
    bool finished_ = false;
    bool closed_ = false;
    CURLcode result_ = CURLE_OK;
    int status_ = 0;
    std::string location_;
    std::string etag_;
    std::string lastModified_;
    std::string contentRange_;
};

}  // namespace

Result<HttpResponse> httpGet(std::string_view url, const HttpSettings& settings, const HttpRequest& request) {
    if (auto refused = http::unsupportedScheme(url)) return fail(http::transportError(url, std::move(*refused)));
    if (!curlReady()) return fail(http::transportError(url, Error("libcurl could not be initialised")));

    auto body = std::make_unique<CurlBody>(url, settings, request);
    if (auto started = body->start(); !started) return fail(http::transportError(url, started.error()));
    if (auto refused = http::refusedRedirect(url, body->status(), body->location())) return fail(std::move(*refused));

    HttpResponse response;
    response.status = body->status();
    body->describe(response);
    response.body = std::move(body);
    return response;
}

}  // namespace ulmor::platform
