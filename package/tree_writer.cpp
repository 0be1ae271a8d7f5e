/*
 * Creates files in order on the calling thread while a pool of workers fills them, the two sides
 * joined by a queue under one mutex and condition variable. createFiles queues each new file and
 * raises pending_; a worker takes it, fills it, stores its checksum or fault, then lowers
 * pending_. Meanwhile the calling thread waits in short steps so that it can poll the report.
 * After the queue is closed, pending_ has reached zero and the workers are joined, outcome reads
 * the shared results.
 */
#include "package/tree_writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "package/unpack.h"

namespace ulmor::package {

namespace {

// Larger than any file index, so comparing firstFault_ < index stays false until a fault is
// recorded.
constexpr std::size_t kNoFault = std::numeric_limits<std::size_t>::max();

// Files created and waiting for a worker, per worker: enough that none
// waits for the calling thread, few enough to bound the open files.
constexpr std::size_t kCreatedAheadPerWorker = 2;

struct Created {
    std::size_t index;
    platform::File file;
};

class TreeWriter {
public:
    TreeWriter(const TreeWork& work, ProgressReport& report, unsigned threads)
        : work_(work), report_(report), threads_(threads), crcs_(work.count) {}

    TreeOutcome run() {
        std::vector<std::thread> workers;
        workers.reserve(threads_);
        for (unsigned i = 0; i < threads_; ++i) workers.emplace_back([this] { copyFiles(); });
        createFiles();
        {
            std::unique_lock lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        // Waiting here before the joins keeps the report polled while the last copies run; join
        // would block without polling.
        waitUntil([this] { return pending_ == 0; });
        for (std::thread& worker : workers) worker.join();
        return outcome();
    }

private:
    // Waits with the lock held for `ready`, telling the report between.
    template <typename Ready>
    void waitUntil(Ready ready) {
        std::unique_lock lock(mutex_);
        while (!changed_.wait_for(lock, ProgressReport::kInterval, ready)) {
            // Unlocked so that workers can take and finish files while the observer runs.
            lock.unlock();
            report_.poll();
            lock.lock();
        }
    }

    void createFiles() {
        // With 4 threads at most 8 files are pending, counting those being copied.
        const std::size_t ahead = kCreatedAheadPerWorker * threads_;
        for (std::size_t i = 0; i < work_.count; ++i) {
            waitUntil([this, ahead] { return pending_ < ahead; });
            report_.poll();
            if (firstFault_.load() < i) return;
            if (report_.stopped()) return fault(i, cancelledError());
            auto file = work_.create(i);
            if (!file) return fault(i, file.error());
            created_.push_back(file->path());
            {
                std::unique_lock lock(mutex_);
                queue_.push_back({i, *std::move(file)});
                ++pending_;
            }
            changed_.notify_all();
        }
    }

    void copyFiles() {
        const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
        for (;;) {
            std::optional<Created> next = take();
            if (!next) return;
            const FileCopy copy({buffer.get(), kCopyBufferSize}, report_, firstFault_, next->index);
            // A copy abandoned because an earlier file failed also reaches fault, which ignores it
            // for its higher index.
            Result<std::uint32_t> crc =
                copy.abandoned() ? fail(cancelledError()) : work_.fill(next->index, next->file, copy);
            if (crc) {
                crcs_[next->index] = *crc;
                report_.entryDone();
            } else {
                fault(next->index, crc.error());
            }
            {
                // Lowered only after the checksum or fault is stored, so zero means that every
                // queued file has its result.
                std::unique_lock lock(mutex_);
                --pending_;
            }
            changed_.notify_all();
        }
    }

    std::optional<Created> take() {
        std::unique_lock lock(mutex_);
        // Closing does not drop queued files: a worker ends only when the queue is empty as well.
        changed_.wait(lock, [this] { return !queue_.empty() || closed_; });
        if (queue_.empty()) return std::nullopt;
        Created next = std::move(queue_.front());
        queue_.pop_front();
        return next;
    }

    // Keeps the fault of the earliest file.
    void fault(std::size_t index, const Error& error) {
        std::unique_lock lock(mutex_);
        // If file 7 fails first and then file 3, 3 replaces 7; a later fault of file 5 is dropped.
        // The lock keeps index and error a matching pair.
        if (index >= firstFault_.load()) return;
        firstFault_.store(index);
        firstError_ = error;
    }

    // Files begun after the first fault would not exist had the files been
    // written one by one: they go.
    TreeOutcome outcome() {
        if (!firstError_) return {{}, std::move(crcs_)};
        const std::size_t failed = firstFault_.load();
        // With files 0 to 5 created and file 3 failed, 4 and 5 are removed, file 3 is left in
        // place, and the checksums of 0 to 2 are kept.
        for (std::size_t i = failed + 1; i < created_.size(); ++i) (void)platform::removeAll(created_[i]);
        crcs_.resize(failed);
        return {fail(*firstError_), std::move(crcs_)};
    }

    const TreeWork& work_;
    ProgressReport& report_;
    const unsigned threads_;
    std::vector<std::uint32_t> crcs_;   // each written by the worker of its file
    std::vector<std::string> created_;  // paths by index; the calling thread's alone
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Created> queue_;
    std::size_t pending_ = 0;  // created and not yet copied
    bool closed_ = false;      // no more files will be created
    std::atomic<std::size_t> firstFault_{kNoFault};
    std::optional<Error> firstError_;
};

}  // namespace

// hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1.
unsigned defaultWriteThreads() { return std::clamp(std::thread::hardware_concurrency(), 1U, kMaxWriteThreads); }

TreeOutcome writeTree(const TreeWork& work, ProgressReport& report, unsigned threads) {
    if (threads == 0) threads = defaultWriteThreads();
    // Three files get at most three workers; with no files one worker still starts, finds the
    // queue closed and ends.
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(work.count, 1)));
    TreeWriter writer(work, report, threads);
    return writer.run();
}

}  // namespace ulmor::package
