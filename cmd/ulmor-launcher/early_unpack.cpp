#include "cmd/ulmor-launcher/early_unpack.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace ulmor::launcher {

namespace {

// What the early pass may write for each byte of the package before the
// package is known to be the signed one: a tree larger than that (a
// package that deflates better, or one a hostile server made) is written
// after the check instead.
constexpr std::uint64_t kEarlyBytesPerPackageByte = 8;
constexpr std::uint64_t kEarlyBytesBeyond = std::uint64_t{64} << 20;

// How often a waiting reader looks at the player's stop.
constexpr std::chrono::milliseconds kPoll{100};

std::uint64_t outputLimit(std::uint64_t size) {
    const std::uint64_t cap = package::kMaxPackageSize;
    if (size > (cap - kEarlyBytesBeyond) / kEarlyBytesPerPackageByte) return cap;
    return size * kEarlyBytesPerPackageByte + kEarlyBytesBeyond;
}

}  // namespace

EarlyUnpack::EarlyUnpack(std::string runtime, std::uint64_t size, std::stop_token stop, unsigned threads)
    : runtime_(std::move(runtime)),
      size_(size),
      playerStop_(std::move(stop), std::function<void()>([this] { stopping_.request_stop(); })) {
    thread_ = std::thread([this, threads] {
        files_ = package::unpackArriving(*this, runtime_, outputLimit(size_), stopping_.get_token(), threads);
    });
}

EarlyUnpack::~EarlyUnpack() {
    if (thread_.joinable()) (void)finish(false);
}

void EarlyUnpack::arrived(const std::string& path, std::uint64_t size) {
    {
        const std::lock_guard lock(mutex_);
        path_ = path;
        available_ = size;
    }
    changed_.notify_all();
}

void EarlyUnpack::replaced() {
    stopping_.request_stop();
    std::unique_lock lock(mutex_);
    void_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return reading_ == 0; });
    (void)file_.close();
}

Result<std::size_t> EarlyUnpack::readAt(std::uint64_t offset, char* data, std::size_t size) {
    std::unique_lock lock(mutex_);
    const std::stop_token stop = stopping_.get_token();
    while (!ended_ && available_ <= offset && !stop.stop_requested()) changed_.wait_for(lock, kPoll);
    if (stop.stop_requested() || void_) return fail(cancelledError());
    if (offset >= available_) return std::size_t{0};
    // Opened while no read is under way; closed only then too.
    if (!file_.isOpen()) {
        auto file = platform::File::openRegular(path_);
        if (!file) return fail(file.error());
        file_ = std::move(*file);
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, available_ - offset));
    ++reading_;
    lock.unlock();
    auto got = file_.readAt(offset, data, n);
    lock.lock();
    if (--reading_ == 0) changed_.notify_all();
    return got;
}

package::EarlyFiles EarlyUnpack::finish(bool whole) {
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
        if (!whole) void_ = true;
    }
    if (!whole) stopping_.request_stop();
    changed_.notify_all();
    thread_.join();
    (void)file_.close();
    if (!void_ && whole) return std::move(files_);
    (void)platform::removeAll(runtime_);
    return {};
}

}  // namespace ulmor::launcher
