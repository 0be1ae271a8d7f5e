// What a player reads about a failure: one sentence for its kind, saying
// what to do, above the exact error text, which stays the details (and
// standard error's text). Whether trying again may help decides whether a
// box offers Retry.
#pragma once

#include <string>

#include "base/error.h"

namespace ulmor::launcher {

struct FailureWords {
    std::string sentence;
    bool retryMayHelp = false;
};

[[nodiscard]] FailureWords failureWords(const Error& error);

// The sentence with the error beneath it, as a message box shows both.
[[nodiscard]] std::string boxText(const Error& error);

}  // namespace ulmor::launcher
