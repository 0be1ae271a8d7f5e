/*
 * Runs installShown against a scripted player and scripted attempts, and checks how often it tries
 * again, which failures it shows and what result it returns. Each attempt receives the view as its
 * event sink and the token from attemptStarts; a failure goes to askRetry, whose next scripted
 * answer decides whether another attempt follows. The view records these calls, so the tests read
 * the counts from it afterwards.
 */
#include "cmd/ulmor-launcher/install_view.h"

#include <gtest/gtest.h>

#include <vector>

namespace ulmor::launcher {
namespace {

// A player who answers each shown failure from a script.
class ScriptedView : public InstallView {
public:
    explicit ScriptedView(std::vector<Answer> answers) : answers_(std::move(answers)) {}
    std::stop_token attemptStarts() override {
        // A stop request cannot be withdrawn, so a reused source would hand the next attempt a
        // token that is already stopped.
        stop_ = std::stop_source();
        ++attempts;
        return stop_.get_token();
    }
    Answer askRetry(const Error& error, std::string_view /*installed*/) override {
        shown.push_back(error.text());
        // A used-up script ends the retries instead of reading from an empty vector.
        if (answers_.empty()) return Answer::NotAsked;
        const Answer answer = answers_.front();
        answers_.erase(answers_.begin());
        return answer;
    }
    void cancel() { stop_.request_stop(); }

    int attempts = 0;
    std::vector<std::string> shown;

private:
    std::vector<Answer> answers_;
    std::stop_source stop_;
};

TEST(InstallShown, RetriesWhileThePlayerAsksAndEndsWithTheLastAnswer) {
    using Answer = InstallView::Answer;
    struct Case {
        std::vector<Answer> answers;
        int failures;  // attempts that fail before one succeeds
        bool succeeds;
        int attempts;
    };
    const Case cases[] = {
        {{}, 0, true, 1},
        {{}, 5, false, 1},  // nothing shows the failure: no retry
        {{Answer::Close}, 5, false, 1},
        {{Answer::Retry, Answer::Retry, Answer::Close}, 5, false, 3},
        {{Answer::Retry, Answer::Retry}, 2, true, 3},
    };
    for (const auto& c : cases) {
        ScriptedView view(c.answers);
        int failuresLeft = c.failures;
        std::vector<std::stop_token> tokens;
        const Status result = installShown(
            [&](InstallEvents& events, const std::stop_token& stop) -> Status {
                EXPECT_EQ(&events, &view);
                tokens.push_back(stop);
                // With failures = 2 the counter reads 2, 1, 0, so the third attempt succeeds.
                if (failuresLeft-- > 0) return fail("cut download");
                return {};
            },
            view);
        EXPECT_EQ(result.has_value(), c.succeeds);
        EXPECT_EQ(view.attempts, c.attempts);
        EXPECT_EQ(tokens.size(), static_cast<std::size_t>(c.attempts));
        // A successful attempt shows nothing: three attempts give two texts if the last succeeds,
        // three if it fails.
        EXPECT_EQ(view.shown.size(), static_cast<std::size_t>(c.succeeds ? c.attempts - 1 : c.attempts));
        if (!c.succeeds) {
            EXPECT_EQ(result.error().text(), "cut download");
        }
    }
}

TEST(InstallShown, AStoppedAttemptIsCancelledWhateverItReturned) {
    // The unused Retry would allow a second attempt, so a count of one shows that the stop
    // prevented it.
    ScriptedView view({InstallView::Answer::Retry});
    const Status result = installShown(
        [&](InstallEvents&, const std::stop_token&) -> Status {
            view.cancel();
            return fail(Error("connection reset", ErrorKind::Transport));
        },
        view);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(ErrorKind::Cancelled));
    EXPECT_EQ(result.error().text(), "installation cancelled");
    EXPECT_EQ(view.attempts, 1);
    EXPECT_TRUE(view.shown.empty());  // the player chose it: nothing to show
}

}  // namespace
}  // namespace ulmor::launcher
