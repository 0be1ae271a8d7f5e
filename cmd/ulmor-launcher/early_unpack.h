// The client package unpacked into the stage while it downloads: the
// download tells where its bytes are, and a thread of this object reads
// them as they come (package/early_unpack.h says what keeps that safe).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "cmd/ulmor-launcher/download.h"
#include "package/early_unpack.h"
#include "package/zip_reader.h"
#include "platform/fs.h"

namespace ulmor::launcher {

class EarlyUnpack final : private ArrivalListener, private package::ZipSource {
public:
    // Begins writing under `runtime`, with `threads` writers, the package
    // of the signed `size` as its bytes arrive.
    EarlyUnpack(std::string runtime, std::uint64_t size, std::stop_token stop, unsigned threads);
    // Ends the early pass as a failed download would.
    ~EarlyUnpack() override;
    EarlyUnpack(const EarlyUnpack&) = delete;
    EarlyUnpack& operator=(const EarlyUnpack&) = delete;

    // For the download to tell.
    [[nodiscard]] ArrivalListener& listener() { return *this; }

    // The download ended, with the package `whole` and checked or not.
    // Waits for the early pass and gives its files: none, and none left
    // under `runtime`, unless the package is whole and every byte read was
    // one of the bytes that were checked.
    [[nodiscard]] package::EarlyFiles finish(bool whole);

private:
    void arrived(const std::string& path, std::uint64_t size) override;
    // Returns once no read is under way and the file is closed: Windows
    // deletes no file that is open without sharing its deletion.
    void replaced() override;
    // Waits until the bytes from `offset` have arrived, the download ended
    // or the early pass must stop.
    Result<std::size_t> readAt(std::uint64_t offset, char* data, std::size_t size) override;
    [[nodiscard]] std::uint64_t size() const noexcept override { return size_; }

    const std::string runtime_;
    const std::uint64_t size_;
    std::stop_source stopping_;  // the player's stop, or the download's end without the package
    std::stop_callback<std::function<void()>> playerStop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string path_;
    std::uint64_t available_ = 0;
    bool ended_ = false;
    bool void_ = false;  // the bytes read may not be the checked ones
    int reading_ = 0;    // reads under way through file_, unlocked
    platform::File file_;
    package::EarlyFiles files_;
    std::thread thread_;
};

}  // namespace ulmor::launcher
