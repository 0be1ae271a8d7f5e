// How far the writing of a release's tree got, shared by the threads that
// write its files and told to an observer on the thread that started it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <vector>

namespace ulmor::package {

struct UnpackProgress {
    std::size_t entriesDone = 0, entriesTotal = 0;
    std::uint64_t bytesWritten = 0, bytesTotal = 0;  // declared sizes of the entries
};
// Called at most a few times per second and once at the end, never per byte.
using UnpackObserver = std::function<void(const UnpackProgress&)>;

// Tells an observer how far the writing of a release's tree got, at most
// every quarter second while it goes on and once at the end, so a large
// package shows movement without a call per chunk. The counts may grow on
// any thread; the observer is called only from the thread that polls, so
// it sees the counts only grow.
class ProgressReport {
public:
    static constexpr std::chrono::milliseconds kInterval{250};

    // `sizes` are the declared sizes of the files to come; a stop request
    // on `stop` is seen by whoever writes between two chunks.
    ProgressReport(const UnpackObserver& observer, const std::vector<std::uint64_t>& sizes, std::stop_token stop = {});
    void written(std::size_t bytes) { bytesWritten_.fetch_add(bytes, std::memory_order_relaxed); }
    void entryDone() { entriesDone_.fetch_add(1, std::memory_order_relaxed); }
    // Tells the observer when the interval has passed since it was last told.
    void poll() { tell(false); }
    void finished() { tell(true); }
    [[nodiscard]] bool stopped() const { return stop_.stop_requested(); }

private:
    void tell(bool always);

    const UnpackObserver& observer_;
    std::stop_token stop_;
    std::size_t entriesTotal_ = 0;
    std::uint64_t bytesTotal_ = 0;
    std::atomic<std::size_t> entriesDone_{0};
    std::atomic<std::uint64_t> bytesWritten_{0};
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// What the copy of one file works with: its thread's buffer, the shared
// report, and whether the copy is still wanted. It is not once the player
// stops, nor once a file before it in the tree's order has failed: the
// result of writing the files one by one in order would not hold it.
class FileCopy {
public:
    FileCopy(std::span<char> buffer, ProgressReport& report) : buffer_(buffer), report_(report) {}
    // Wanted only while no file before `index` has failed, as `firstFault` tells.
    FileCopy(std::span<char> buffer, ProgressReport& report, const std::atomic<std::size_t>& firstFault,
             std::size_t index)
        : buffer_(buffer), report_(report), firstFault_(&firstFault), index_(index) {}

    [[nodiscard]] std::span<char> buffer() const { return buffer_; }
    void written(std::size_t bytes) const { report_.written(bytes); }
    [[nodiscard]] bool abandoned() const {
        return report_.stopped() || (firstFault_ != nullptr && firstFault_->load(std::memory_order_relaxed) < index_);
    }

private:
    std::span<char> buffer_;
    ProgressReport& report_;
    const std::atomic<std::size_t>* firstFault_ = nullptr;
    std::size_t index_ = 0;
};

}  // namespace ulmor::package
