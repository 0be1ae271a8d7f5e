#include "cmd/ulmor-launcher/download.h"

#include <algorithm>
#include <optional>

#include "base/quote.h"
#include "cmd/ulmor-launcher/download_progress.h"
#include "cmd/ulmor-launcher/partial_download.h"
#include "platform/http_range.h"
#include "updater/verify_artifact.h"

namespace ulmor::launcher {

namespace {

namespace http = platform::http;

// A request that brought less than this, short of the end, ends the
// download: a server that trickles still ends the run after one deadline.
constexpr std::uint64_t kMinimumProgress = std::uint64_t{1} << 20;
constexpr int kMaxRequests = 64;
// No run takes more than this many times the artifact's size from the
// network, whatever the CDN does.
constexpr std::uint64_t kMaxSizesPerRun = 3;

// The body of a source that only fetches, as a response to judge.
class FetchedBody final : public platform::HttpBody {
public:
    explicit FetchedBody(std::unique_ptr<Reader> body) : body_(std::move(body)) {}
    Result<std::size_t> read(char* data, std::size_t size) override {
        if (!body_) return fail("the body is closed");
        return body_->read(data, size);
    }
    Status close() override {
        body_.reset();
        return {};
    }
    [[nodiscard]] std::optional<std::uint64_t> announcedLength() const override { return std::nullopt; }

private:
    std::unique_ptr<Reader> body_;
};

// A 200 without headers when the source only fetches: such a download is
// never resumed.
Result<platform::HttpResponse> send(const ArtifactSource& source, std::string_view url,
                                    const platform::HttpRequest& request) {
    if (source.request) return source.request(url, request);
    auto body = source.fetch(url);
    if (!body) return fail(body.error());
    platform::HttpResponse response;
    response.status = 200;
    response.body = std::make_unique<FetchedBody>(std::move(*body));
    return response;
}

// The artifact from byte 0, as one stream for the integrity check: the
// kept bytes read back from the partial, then the network's, each written
// to the partial as it passes. A cut, a read error, a request's deadline
// or a body that ends short of the file's end sends the next request for
// the rest, as long as the rules allow it. A 200 to a range request brings
// the whole file again: the check must then start over, which `restarting`
// tells. A CDN that answers a range request with a 200, or with a 206 or
// 416 we cannot use, gets no other range request in this run: the refused
// partial is deleted and the file asked for whole, once.
class ResumingReader final : public Reader {
public:
    ResumingReader(PartialDownload& partial, const ArtifactSource& source, std::string url, std::uint64_t size,
                   DownloadMeter& meter, std::stop_token stop, ArrivalListener* listener)
        : partial_(partial),
          source_(source),
          url_(std::move(url)),
          size_(size),
          meter_(meter),
          stop_(std::move(stop)),
          listener_(listener) {}

    Result<std::size_t> read(char* data, std::size_t size) override {
        auto n = next(data, size);
        if (!n && !restarting_) failed_ = true;
        return n;
    }

    // Bytes and record deleted: the next download starts from zero.
    void discard() {
        // First, so that no reader holds the file open as it goes.
        if (listener_ != nullptr) listener_->replaced();
        partial_.discard();
    }
    // The check ended for a response that starts the file over.
    [[nodiscard]] bool restarting() const noexcept { return restarting_; }
    void startOver() noexcept {
        restarting_ = false;
        handedOn_ = 0;
    }
    // Whether the check's failure was the stream's own.
    [[nodiscard]] bool failed() const noexcept { return failed_; }
    void close() { closeBody(); }

private:
    Result<std::size_t> next(char* data, std::size_t size) {
        if (stop_.stop_requested()) return fail(cancelledError());
        if (handedOn_ < partial_.size()) return replay(data, size);
        for (;;) {
            // All kept already (a run killed before the rename): nothing to ask for.
            if (!body_ && handedOn_ > 0 && partial_.size() >= size_) return std::size_t{0};
            if (!body_) {
                if (auto opened = open(); !opened) return fail(opened.error());
                if (restarting_) return fail("the download starts over");
            }
            auto got = body_->read(data, size);
            if (got && *got > 0) return take(data, *got);
            const bool announcedEnd = body_->announcedLength() == fromBody_;
            closeBody();
            if (stop_.stop_requested()) return fail(cancelledError());
            // A body that ended where the file ends, whole as its response
            // announced it, or without a validator that could resume it, is
            // for the check to judge; any other end is a cut, which keeps the
            // bytes for the next request or run.
            const bool judged = handedOn_ >= size_ || announcedEnd || partial_.validator().empty();
            if (got && judged) return std::size_t{0};
            if (got) got = fail(endedEarly());
            if (!mayResume()) return fail(got.error());
        }
    }

    Result<std::size_t> replay(char* data, std::size_t size) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, partial_.size() - handedOn_));
        auto n = partial_.readAt(handedOn_, data, want);
        if (!n) return n;
        if (*n == 0) return fail("the partial download shrank while it was read");
        handedOn_ += *n;
        return n;
    }

    // Bytes past the size are handed on for the check to refuse, never
    // written: the partial never holds more than the artifact.
    Result<std::size_t> take(const char* data, std::size_t n) {
        const std::uint64_t room = size_ - std::min(size_, partial_.size());
        const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(n, room));
        if (kept > 0) {
            if (auto appended = partial_.append({data, kept}); !appended) return fail(appended.error());
            fresh_ += kept;
            meter_.at(partial_.size());
            if (listener_ != nullptr) listener_->arrived(partial_.path(), partial_.size());
        }
        handedOn_ += n;
        fromBody_ += n;
        received_ += n;
        return n;
    }

    [[nodiscard]] Error endedEarly() const {
        return Error("read " + quote(url_) + ": the response ended at byte " + std::to_string(handedOn_) + " of " +
                     std::to_string(size_));
    }

    [[nodiscard]] bool mayResume() const {
        return !rangesEnded_ && !partial_.validator().empty() && fresh_ >= kMinimumProgress &&
               requests_ < kMaxRequests && received_ < kMaxSizesPerRun * size_;
    }

    // The next request: from the partial's end when its validator allows,
    // else the whole file.
    Status open() {
        const bool ranged = !rangesEnded_ && partial_.size() > 0 && !partial_.validator().empty();
        auto response = send(ranged);
        if (!response) return fail(response.error());
        auto offset = http::bodyOffset(*response, request_, size_);
        if (!offset && ranged && (response->status == 206 || response->status == 416)) {
            (void)response->body->close();
            rangesEnded_ = true;
            discard();
            response = send(false);
            if (!response) return fail(response.error());
            offset = http::bodyOffset(*response, request_, size_);
        }
        if (!offset) {
            (void)response->body->close();
            return fail(offset.error());
        }
        if (ranged && *offset == 0) rangesEnded_ = true;
        fresh_ = 0;
        fromBody_ = 0;
        if (*offset == 0) {
            if (partial_.size() > 0 && listener_ != nullptr) listener_->replaced();
            if (auto restarted = partial_.restart(http::resumeValidator(*response)); !restarted) {
                (void)response->body->close();
                return restarted;
            }
            meter_.at(0);
            restarting_ = handedOn_ > 0;
        }
        body_ = std::move(response->body);
        return {};
    }

    Result<platform::HttpResponse> send(bool ranged) {
        request_ = {};
        request_.stop = stop_;
        if (ranged) {
            request_.rangeFrom = partial_.size();
            request_.ifRange = partial_.validator();
        }
        ++requests_;
        return launcher::send(source_, url_, request_);
    }

    void closeBody() {
        if (body_) (void)body_->close();  // a failure to close a read body is ignored
        body_.reset();
    }

    PartialDownload& partial_;
    const ArtifactSource& source_;
    std::string url_;
    std::uint64_t size_;
    DownloadMeter& meter_;
    std::stop_token stop_;
    ArrivalListener* listener_;
    std::unique_ptr<platform::HttpBody> body_;
    std::uint64_t handedOn_ = 0;  // to the check, in this pass
    std::uint64_t fresh_ = 0;     // written from the current request
    std::uint64_t fromBody_ = 0;  // read from the current request
    std::uint64_t received_ = 0;  // read from the network, in all
    platform::HttpRequest request_;
    int requests_ = 0;
    bool rangesEnded_ = false;
    bool restarting_ = false;
    bool failed_ = false;
};

// One pass of the integrity check over the partial and whatever the CDN
// still has to send.
Status checkDownload(PartialDownload& partial, const updater::Artifact& artifact, const ArtifactSource& source,
                     const std::string& url, DownloadMeter& meter, std::stop_token stop, ArrivalListener* listener) {
    ResumingReader reader(partial, source, url, static_cast<std::uint64_t>(artifact.Size), meter, std::move(stop),
                          listener);
    Status verified = updater::VerifyArtifact(reader, artifact);
    while (!verified && reader.restarting()) {
        reader.startOver();
        verified = updater::VerifyArtifact(reader, artifact);
    }
    reader.close();
    // Whole but wrong: the next attempt starts from zero, not from these
    // bytes; and bytes without a validator could never be resumed.
    if (!verified && (!reader.failed() || partial.validator().empty())) reader.discard();
    return verified;
}

}  // namespace

Result<std::string> downloadArtifact(std::string_view releaseRoot, const updater::Artifact& artifact,
                                     const ArtifactSource& source, InstallEvents& events, std::stop_token stop,
                                     std::span<const std::string> keepAlso, ArrivalListener* listener) {
    if (stop.stop_requested()) return fail(cancelledError());
    if (auto valid = updater::checkIntegrityMetadata(artifact); !valid) return fail(valid.error());
    const std::string url = source.baseUrl + artifact.Path;
    auto partial = PartialDownload::open(releaseRoot, artifact, url, keepAlso);
    if (!partial) return fail(partial.error());
    const auto size = static_cast<std::uint64_t>(artifact.Size);
    const bool kept = size > 0 && partial->size() == size;
    DownloadMeter meter(events, size, partial->size());
    if (listener != nullptr && partial->size() > 0) listener->arrived(partial->path(), partial->size());
    Status verified = checkDownload(*partial, artifact, source, url, meter, stop, listener);
    // A whole file kept from an earlier attempt that fails its check was
    // spoiled on this disk (a power cut, say), not by the CDN: it is gone
    // now, and the artifact is downloaded once.
    if (!verified && kept && partial->size() == 0) {
        verified = checkDownload(*partial, artifact, source, url, meter, std::move(stop), listener);
    }
    if (!verified) return fail(verified.error());
    if (auto recorded = partial->keep(); !recorded) return fail(recorded.error());
    meter.finished();
    return partial->path();
}

}  // namespace ulmor::launcher
