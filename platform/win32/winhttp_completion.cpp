/*
 * Hands results from WinHTTP's callback threads to a thread waiting with a deadline. The caller
 * arms the Completion, starts an operation and waits; onStatus translates each status it handles
 * into an outcome or a note, and the mutex guards both.
 */
#include "platform/win32/winhttp_completion.h"

namespace ulmor::platform::winhttp {

void Completion::arm() {
    std::lock_guard lock(mutex_);
    outcome_.reset();
}

void Completion::finish(Outcome outcome) {
    {
        std::lock_guard lock(mutex_);
        outcome_ = outcome;
    }
    finished_.notify_all();
}

std::optional<Completion::Outcome> Completion::wait(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so an outcome that arrived earlier is not missed,
    // and spurious wakeups are ignored.
    finished_.wait_until(lock, deadline, [this] { return outcome_.has_value(); });
    return outcome_;
}

// Kept apart from the outcome, and arm does not clear it, so the flags can still be read after the
// failed operation has been reported.
void Completion::noteSecureFailure(DWORD flags) {
    std::lock_guard lock(mutex_);
    secureFailure_ = flags;
}

DWORD Completion::secureFailure() {
    std::lock_guard lock(mutex_);
    return secureFailure_;
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
    auto* shared = reinterpret_cast<SharedCompletion*>(context);
    if (shared == nullptr) return;
    Completion& completion = **shared;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: completion.finish({}); break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: completion.finish({0, *static_cast<DWORD*>(info)}); break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: completion.finish({0, length}); break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            // A failure never reads as success, even one without a code.
            const DWORD error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
            completion.finish({error != 0 ? error : static_cast<DWORD>(ERROR_WINHTTP_INTERNAL_ERROR), 0});
            break;
        }
        // Tells which certificate check failed; WinHTTP's own error says
        // only that one did.
        case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
            if (info != nullptr && length >= sizeof(DWORD)) completion.noteSecureFailure(*static_cast<DWORD*>(info));
            break;
        // Frees only the callback's share; the Completion itself lives on while another shared_ptr
        // holds it. Nothing may touch shared or completion after this.
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: delete shared; break;
        default: break;
    }
}

}  // namespace ulmor::platform::winhttp
