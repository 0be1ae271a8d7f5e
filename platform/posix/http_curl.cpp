// The HTTPS transport on POSIX: libcurl's multi interface driven from the
// caller's own thread. The body is pulled: the write callback buffers up to
// a cap and then pauses the transfer; a read drains the buffer and resumes.
#include "platform/http.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_body_base.h"
#include "platform/http_policy.h"
#include "platform/http_proxy.h"
#include "platform/unique_handle.h"

namespace ulmor::platform {
namespace {

// Bytes held for the reader before the transfer is paused. Large enough
// that a reader taking big chunks never waits on the network needlessly.
constexpr std::size_t kBufferCap = 1 << 20;
// libcurl's receive buffer; bigger than its default to cut per-chunk costs.
constexpr long kReceiveBufferSize = 512L * 1024;

// An owner of a libcurl object whose release cannot fail.
template <class T, void (*Release)(T*)>
struct ReleasedBy {
    using Value = T*;
    static Value invalid() noexcept { return nullptr; }
    static bool close(Value value) noexcept {
        Release(value);
        return true;
    }
};
using EasyTraits = ReleasedBy<CURL, &curl_easy_cleanup>;
using HeaderListTraits = ReleasedBy<curl_slist, &curl_slist_free_all>;
struct MultiTraits {
    using Value = CURLM*;
    static Value invalid() noexcept { return nullptr; }
    static bool close(Value handle) noexcept { return curl_multi_cleanup(handle) == CURLM_OK; }
};

bool curlReady() {
    static const bool ready = [] {
        // OpenSSL (libcurl's TLS) would free every table it built in an exit
        // handler: a millisecond or more of each start spent on memory that
        // the process's exit gives back anyway. Asked for before libcurl
        // starts OpenSSL, since only its first start registers that handler.
        (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }();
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

class CurlBody final : public HttpBodyBase {
public:
    using HttpBodyBase::HttpBodyBase;
    ~CurlBody() override { (void)close(); }

private:
    // Sets the transfer up and runs it until the final response's headers
    // are in (or it failed). The error is the transfer's own cause.
    Status start() override {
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

    Status closeTransport() override {
        if (added_) (void)curl_multi_remove_handle(multi_.get(), easy_.get());
        added_ = false;
        easy_.reset();
        multi_.reset();
        buffer_.clear();
        buffer_.shrink_to_fit();
        return {};
    }

    Result<std::size_t> readRaw(char* data, std::size_t size) override {
        if (size == 0) return std::size_t{0};
        if (unread() == 0 && !finished_) {
            if (deadlinePassed()) return fail(deadlineError());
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
        // The environment's proxy as both targets read it; naming the proxy,
        // or "" for none, keeps libcurl from reading the environment itself.
        const http::ProxyChoice proxy = http::environmentProxy(url());
        const std::string proxyUrl = proxy.kind == http::ProxyChoice::Kind::Proxy ? proxy.proxy : "";
        if (auto listed = listHeaders(); !listed) return listed;
        const auto timeoutMs = static_cast<long>(std::max<std::chrono::milliseconds::rep>(totalTimeout().count(), 1));
        errorBuffer_[0] = '\0';
        bool ok = curl_easy_setopt(e, CURLOPT_URL, url().c_str()) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
                  // The chain up to a root of the system's trust store, and
                  // the host name against the certificate.
                  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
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
        return lookUpRootsByHash(e);
    }

    // Roots are looked up by subject hash in the system's store folder when
    // libcurl knows one: OpenSSL then reads only the certificates a chain
    // names, where a bundle is parsed whole, tens of milliseconds at every
    // start. A libcurl that knows no folder keeps its bundle.
    Status lookUpRootsByHash(CURL* e) {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (info->capath == nullptr) return {};
        if (curl_easy_setopt(e, CURLOPT_CAINFO, nullptr) != CURLE_OK ||
            curl_easy_setopt(e, CURLOPT_CAPATH, info->capath) != CURLE_OK) {
            return fail("this libcurl lacks a required feature");
        }
        return {};
    }

    Status listHeaders() {
        for (const std::string& line : requestHeaders()) {
            curl_slist* longer = curl_slist_append(headers_.get(), line.c_str());
            if (longer == nullptr) return fail("out of memory setting up the transfer");
            (void)headers_.release();
            headers_ = UniqueHandle<HeaderListTraits>(longer);
        }
        return {};
    }

    // Runs the transfer until `done()` holds or it ends, waiting on its
    // sockets in between, and looking at the stop token between waits. A
    // wait that sees no byte for the stall timeout gives the request up.
    template <class Done>
    Status pump(Done done) {
        lastByte_ = Clock::now();
        while (!done() && !finished_) {
            if (stopRequested()) return fail(cancelledError());
            if (Clock::now() - lastByte_ >= stallTimeout()) {
                giveUp(stallError());
                return fail(stallError());
            }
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
        lastByte_ = Clock::now();
        if (headersDone_) return;  // trailers
        if (line.starts_with("HTTP/")) {
            block_ = {};
        } else if (line == "\r\n" || line == "\n") {
            long code = 0;
            (void)curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
            // A 1xx is followed by the real response's headers.
            if (code >= 200) finishHeaders(static_cast<int>(code));
        } else {
            field(line);
        }
    }

    void field(std::string_view line) {
        if (startsWithNoCase(line, "location:")) {
            block_.location = line.substr(9);
        } else if (startsWithNoCase(line, "etag:")) {
            block_.etag = headerValue(line, 5);
        } else if (startsWithNoCase(line, "last-modified:")) {
            block_.lastModified = headerValue(line, 14);
        } else if (startsWithNoCase(line, "date:")) {
            block_.date = headerValue(line, 5);
        } else if (startsWithNoCase(line, "content-range:")) {
            block_.contentRange = headerValue(line, 14);
        } else if (startsWithNoCase(line, "content-length:")) {
            block_.contentLengths.emplace_back(line.substr(15));
        } else if (startsWithNoCase(line, "transfer-encoding:")) {
            block_.chunked = true;
        } else if (startsWithNoCase(line, "content-encoding:") && http::isGzipCoding(line.substr(17))) {
            block_.gzip = true;
        }
    }

    void finishHeaders(int status) {
        block_.status = status;
        if (auto taken = takeHead(std::move(block_)); !taken) {
            malformed_ = std::move(taken.error());
            return;
        }
        headersDone_ = true;
    }

    static std::size_t onData(char* data, std::size_t, std::size_t size, void* self) {
        return static_cast<CurlBody*>(self)->receive(data, size);
    }

    std::size_t receive(const char* data, std::size_t size) {
        lastByte_ = Clock::now();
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

    UniqueHandle<HeaderListTraits> headers_;
    ResponseHead block_;  // the block being read; the final one goes to takeHead
    std::optional<Error> malformed_;
    UniqueHandle<MultiTraits> multi_;
    UniqueHandle<EasyTraits> easy_;
    bool added_ = false;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    std::string buffer_;
    std::size_t offset_ = 0;
    char* target_ = nullptr;  // the reader's buffer while read() waits for data
    std::size_t targetRoom_ = 0;
    std::size_t targetFilled_ = 0;
    Clock::time_point lastByte_;  // of the transfer's last header or body bytes
    bool headersDone_ = false;
    bool paused_ = false;
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
};

}  // namespace

Result<HttpResponse> httpGet(std::string_view url, const HttpSettings& settings, const HttpRequest& request) {
    if (auto refused = http::unsupportedScheme(url)) return fail(http::transportError(url, std::move(*refused)));
    if (!curlReady()) return fail(http::transportError(url, Error("libcurl could not be initialised")));

    return HttpBodyBase::respond(std::make_unique<CurlBody>(url, settings, request));
}

}  // namespace ulmor::platform
