/*
 * Runs real child processes to check what runForOutput returns for a finished program, for one
 * that overruns its time and for one that cannot start.
 */
#include "platform/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/own_executable.h"

namespace ulmor::platform {
namespace {

using std::chrono_literals::operator""s;
using std::chrono_literals::operator""ms;

// This very test program, found through the system, lists its own tests.
TEST(RunForOutput, ReadsAProgramsOutputUpToTheLimit) {
    auto self = ownExecutable();
    ASSERT_TRUE(self) << self.error().text();
    // The child only lists the tests and runs none, so this test does not start itself again and
    // again. The filter leaves a single name to expect.
    const std::vector<std::string> args{"--gtest_list_tests", "--gtest_filter=RunForOutput.Reads*"};
    auto whole = runForOutput(*self, args, 60s, 1 << 16);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(whole->status, 0);
    // A Windows program writes its line ends as "\r\n".
    std::erase(whole->output, '\r');
    // Only the end is compared, as the test program's main may print a line of its own first.
    EXPECT_TRUE(whole->output.ends_with("RunForOutput.\n  ReadsAProgramsOutputUpToTheLimit\n")) << whole->output;
    auto cut = runForOutput(*self, args, 60s, 5);
    ASSERT_TRUE(cut) << cut.error().text();
    // Output past the limit is cut off and is not an error.
    EXPECT_EQ(cut->output, whole->output.substr(0, 5));
}

TEST(RunForOutput, AProgramPastItsTimeIsStopped) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine brings no program that waits without input or network";
#else
    // Sleeps 30 seconds against a limit of 200 ms, so the program cannot finish first.
    const std::vector<std::string> args{"30"};
    auto run = runForOutput("/bin/sleep", args, 200ms, 64);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().text(), "/bin/sleep did not finish within 200 ms");
#endif
}

TEST(RunForOutput, AMissingProgramFailsToStart) {
    auto run = runForOutput(ownExecutable().value() + ".missing", {}, 10s, 64);
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().text().starts_with("fork/exec ")) << run.error().text();
}

}  // namespace
}  // namespace ulmor::platform
