#include "cmd/ulmor-launcher/download.h"

#include "cmd/ulmor-launcher/download_progress.h"
#include "platform/fs.h"
#include "updater/verify_artifact.h"

namespace ulmor::launcher {

namespace {

// Hands on what it reads from the download after writing it to the
// file, so the one pass that checks the artifact also stores it; reports
// the progress and sees a stop request between reads.
class TeeReader final : public Reader {
public:
    TeeReader(Reader& source, platform::File& sink, DownloadMeter& meter, std::stop_token stop)
        : source_(source), sink_(sink), meter_(meter), stop_(std::move(stop)) {}
    Result<std::size_t> read(char* data, std::size_t size) override {
        if (stop_.stop_requested()) return fail(cancelledError());
        auto n = source_.read(data, size);
        if (!n) return n;
        if (*n > 0) {
            if (auto written = sink_.write(std::string_view(data, *n)); !written) return fail(written.error());
            done_ += *n;
            meter_.at(done_);
        }
        return n;
    }

private:
    Reader& source_;
    platform::File& sink_;
    DownloadMeter& meter_;
    std::stop_token stop_;
    std::uint64_t done_ = 0;
};

}  // namespace

Error cancelledError() { return Error("installation cancelled", ErrorKind::Cancelled); }

Status downloadArtifact(std::string_view /*releaseRoot*/, const updater::Artifact& artifact,
                        const ArtifactSource& source, std::string_view destination, InstallEvents& events,
                        std::stop_token stop) {
    if (stop.stop_requested()) return fail(cancelledError());
    auto body = source.fetch(source.baseUrl + artifact.Path);
    if (!body) return fail(body.error());
    auto file = platform::File::create(destination, 0666, platform::File::Create::Truncate);
    if (!file) return fail(file.error());  // the body closes as it goes out of scope
    DownloadMeter meter(events, static_cast<std::uint64_t>(artifact.Size));
    TeeReader tee(**body, *file, meter, std::move(stop));
    const Status verified = updater::VerifyArtifact(tee, artifact);
    body->reset();  // closed at once; a failure to close a read body is ignored
    const Status closed = file->close();
    if (!verified) return verified;
    if (!closed) return closed;
    meter.finished();
    return {};
}

}  // namespace ulmor::launcher
