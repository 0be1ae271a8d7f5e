/*
 * Turns an error into a sentence for the player by asking a fixed series of questions: narrow
 * predicates, the error's kind and, for refused updates, its text. The first match wins, so the
 * order of the tests is part of the result. An error that matches nothing gets the one answer
 * without a retry.
 */
#include "cmd/ulmor-launcher/failure_words.h"

#include <array>
#include <string_view>

#include "cmd/ulmor-launcher/locks.h"
#include "platform/http_policy.h"
#include "platform/system_error.h"

namespace ulmor::launcher {

namespace {

// The update's own checks that refuse what the CDN sent: its signature,
// its validity, the package's size and hash.
constexpr std::array<std::string_view, 5> kUnverified{
    "untrusted key or invalid signature", "invalid validity interval or expired/future manifest",
    "wrong manifest channel", "artifact size or SHA-256 mismatch", "invalid envelope schema or signature length"};

// Finds the phrase anywhere in the text, so context added around it does no harm, but the case and
// wording must match exactly.
bool unverified(const Error& error) {
    for (const std::string_view text : kUnverified) {
        if (error.text().find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

FailureWords failureWords(const Error& error) {
    if (isHeldElsewhere(error)) {
        return {"Another Ulmor launcher is already installing. Wait for it to finish, then try again.", true};
    }
    // Stands ahead of the System test, whose general sentence would otherwise answer for any
    // full-disk error of that kind.
    if (platform::isDiskFull(error)) {
        return {"There is not enough disk space for Ulmor. Free some space, then try again.", true};
    }
    if (error.is(ErrorKind::Transport)) {
        return {"Ulmor could not reach its servers. Check your internet connection, then try again.", true};
    }
    if (error.is(ErrorKind::Status)) {
        return {"The Ulmor servers answered with an error. Try again in a few minutes.", true};
    }
    if (unverified(error)) {
        return {"The update could not be verified and was not installed. Try again later.", true};
    }
    if (platform::http::isBodyError(error)) {
        return {"The download was interrupted. Check your internet connection, then try again.", true};
    }
    if (error.is(ErrorKind::System)) {
        return {"Ulmor could not be installed on this computer. Try again, or restart the computer first.", true};
    }
    return {"Something went wrong with the Ulmor installation.", false};
}

// The blank line sets the advice apart from the unaltered error text.
std::string boxText(const Error& error) { return failureWords(error).sentence + "\n\n" + error.text(); }

}  // namespace ulmor::launcher
