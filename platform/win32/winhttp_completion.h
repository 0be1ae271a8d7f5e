// Waiting for WinHTTP's asynchronous operations: what its threads report
// about the one operation in flight on a request, and the callback that
// reports it.
#pragma once

#include "platform/win32/windows_api.h"

#include <winhttp.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace ulmor::platform::winhttp {

// WinHTTP holds a share of it through the request's context value and gives
// that up in the handle's last callback: an operation cancelled at the
// deadline may still complete, and fill the buffer, after the body that
// started it is gone.
class Completion {
public:
    struct Outcome {
        DWORD error = 0;  // 0 for success
        DWORD bytes = 0;  // available or read
    };

    // Called before an operation starts: its callback may come before the
    // call that starts it returns.
    void arm();
    void finish(Outcome outcome);
    // The outcome, or none when the deadline came first.
    std::optional<Outcome> wait(std::chrono::steady_clock::time_point deadline);

    void noteSecureFailure(DWORD flags);
    DWORD secureFailure();

    // Where WinHttpReadData writes; its caller's buffer may be gone by the
    // time a cancelled read completes.
    std::array<char, std::size_t{64} * 1024> buffer{};

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    std::optional<Outcome> outcome_;
    DWORD secureFailure_ = 0;
};

using SharedCompletion = std::shared_ptr<Completion>;

// The status callback of a request whose context value is a heap-allocated
// SharedCompletion, which it deletes when the handle closes.
void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, void* info, DWORD length);

}  // namespace ulmor::platform::winhttp
