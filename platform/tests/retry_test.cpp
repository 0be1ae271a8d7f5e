/*
 * Checks how long and how often a failing file operation is repeated, without any real waiting.
 * Flaky supplies the failures and counts its calls; FakeClock records each wait and moves its time
 * on by it. The policy therefore sees time pass as if it had slept, and the tests can compare the
 * exact waits.
 */
#include "platform/retry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/system_error.h"

#ifdef _WIN32
#include "platform/win32/windows_api.h"
#endif

namespace ulmor::platform {
namespace {

using std::chrono::milliseconds;

// A clock that only moves when the policy sleeps.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    std::vector<milliseconds> sleeps;
    // Both functions capture this, so the FakeClock must outlive the RetryClock and stay where it
    // is.
    RetryClock clock() {
        return RetryClock{[this] { return now; },
                          [this](milliseconds wait) {
                              sleeps.push_back(wait);
                              now += wait;
                          }};
    }
    [[nodiscard]] milliseconds slept() const { return std::chrono::duration_cast<milliseconds>(now - decltype(now){}); }
};

// An operation that fails with `code` for its first `failures` calls.
struct Flaky {
    long code;
    int failures;
    int calls = 0;
    // The call is counted before the comparison: with failures at 2, calls 1 and 2 fail and call 3
    // succeeds. The number in the error tells which attempt it came from.
    Status operator()() {
        ++calls;
        if (calls > failures) return {};
        return fail(fileError("rename", "attempt " + std::to_string(calls), code));
    }
};

#ifdef _WIN32
const std::vector<long> kBusyCodes{ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, ERROR_DELETE_PENDING};
constexpr long kOtherCode = ERROR_FILE_NOT_FOUND;
#else
const std::vector<long> kBusyCodes{};
constexpr long kOtherCode = EACCES;
#endif

TEST(RetryWhileBusy, ABusyFileIsWaitedFor) {
    if (kBusyCodes.empty()) GTEST_SKIP() << "this system reports no busy failures";
    for (const long code : kBusyCodes) {
        SCOPED_TRACE(code);
        FakeClock clock;
        Flaky twice{code, 2};
        // Passed by reference, since a copy would keep the count of calls to itself.
        EXPECT_TRUE(retryWhileBusy(std::ref(twice), clock.clock()));
        EXPECT_EQ(twice.calls, 3);
        EXPECT_EQ(clock.sleeps, (std::vector<milliseconds>{milliseconds(10), milliseconds(20)}));
    }
}

TEST(RetryWhileBusy, GivesUpAfterTheLimitWithTheLastError) {
    if (kBusyCodes.empty()) GTEST_SKIP() << "this system reports no busy failures";
    FakeClock clock;
    Flaky always{kBusyCodes.front(), 1000000};
    const Status result = retryWhileBusy(std::ref(always), clock.clock());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().systemCode(), kBusyCodes.front());
    EXPECT_EQ(result.error().text(),
              "rename attempt " + std::to_string(always.calls) + ": " + systemMessage(kBusyCodes.front()));
    // The waits must add up to the limit exactly, so a last wait that would pass it has to be cut
    // short.
    EXPECT_EQ(clock.slept(), kBusyRetryLimit);
    for (const milliseconds wait : clock.sleeps) EXPECT_LE(wait, milliseconds(1000));
}

TEST(RetryWhileBusy, OtherFailuresReturnAtOnce) {
    FakeClock clock;
    // Fails only once, so a wrong second attempt would succeed and show up in the result as well
    // as in the count.
    Flaky other{kOtherCode, 1};
    const Status result = retryWhileBusy(std::ref(other), clock.clock());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().systemCode(), kOtherCode);
    EXPECT_EQ(other.calls, 1);
    EXPECT_TRUE(clock.sleeps.empty());
}

}  // namespace
}  // namespace ulmor::platform
