/*
 * Checks how an Error becomes the words a player sees: failureWords picks a sentence and says
 * whether a retry may help, and boxText puts that sentence above the error's own text. The first
 * test runs a table of errors, several built with the platform helpers so that they carry the
 * kinds and codes those give. The second gets its error from a lock conflict, made by acquiring
 * one folder twice.
 */
#include "cmd/ulmor-launcher/failure_words.h"

#include <gtest/gtest.h>

#include "cmd/ulmor-launcher/locks.h"
#include "platform/http_policy.h"
#include "platform/system_error.h"
#include "tests/support/test_dir.h"

namespace ulmor::launcher {
namespace {

#ifdef _WIN32
// File errors carry the system's own code, so the full-disk rows need the number of the platform
// the test runs on.
constexpr long kDiskFull = 112;  // ERROR_DISK_FULL
#else
constexpr long kDiskFull = 28;  // ENOSPC
#endif

TEST(FailureWords, OneSentenceForEachKindOfFailure) {
    const std::string url = "https://cdn.example/cdn/releases/1.4.0/client.zip";
    struct Case {
        Error error;
        const char* begins;
        bool retry;
    };
    // A full disk is recognised by its code even under Error::wrap, while code 5 from a rename
    // gets the general installation sentence. The verification rows and the last row are plain
    // Errors without a kind, so only their text tells them apart.
    const Case cases[] = {
        {platform::http::transportError(url, Error("a connection with the server could not be established")),
         "Ulmor could not reach its servers.", true},
        {Error("CDN HTTP 404", ErrorKind::Status), "The Ulmor servers answered with an error.", true},
        {Error("untrusted key or invalid signature"), "The update could not be verified and was not installed.", true},
        {Error("artifact size or SHA-256 mismatch"), "The update could not be verified", true},
        {Error("invalid validity interval or expired/future manifest"), "The update could not be verified", true},
        {platform::http::bodyError(url, Error("the connection closed after 1975316 of 6584387 bytes")),
         "The download was interrupted.", true},
        {platform::http::bodyError(url, platform::http::stalled(std::chrono::seconds(60))),
         "The download was interrupted.", true},
        {platform::fileError("write", "C:\\Ulmor\\client.zip", kDiskFull), "There is not enough disk space", true},
        {Error::wrap("unpack", platform::fileError("write", "C:\\x", kDiskFull)), "There is not enough disk space",
         true},
        {platform::fileError("rename", "C:\\x", 5), "Ulmor could not be installed on this computer.", true},
        {Error("invalid stable version"), "Something went wrong with the Ulmor installation.", false},
    };
    for (const auto& c : cases) {
        const FailureWords words = failureWords(c.error);
        EXPECT_TRUE(words.sentence.starts_with(c.begins)) << c.error.text() << " -> " << words.sentence;
        EXPECT_EQ(words.retryMayHelp, c.retry) << c.error.text();
        EXPECT_EQ(boxText(c.error), words.sentence + "\n\n" + c.error.text());
    }
}

TEST(FailureWords, AnotherLauncherHoldingTheLock) {
    testing::TestDir root;
    auto held = acquire(root.path());
    ASSERT_TRUE(held) << held.error().text();
    auto busy = acquire(root.path());
    ASSERT_FALSE(busy);
    EXPECT_EQ(failureWords(busy.error()).sentence,
              "Another Ulmor launcher is already installing. Wait for it to finish, then try again.");
}

}  // namespace
}  // namespace ulmor::launcher
