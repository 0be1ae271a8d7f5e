// Runs the built ulmor-publish (or another program) through the shell and
// collects its exit status and both output streams.
#pragma once

#include <string>
#include <vector>

namespace ulmor::publish::testing {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
    // The last line of standard error, without its line break.
    [[nodiscard]] std::string lastErrorLine() const;
};

// The path of a program in the build's bin folder, as the shell takes it.
[[nodiscard]] std::string toolPath();

// Quotes one argument for the shell that std::system uses.
[[nodiscard]] std::string shellQuote(const std::string& arg);

// Runs the program with the arguments; standard input from `inputFile`
// when given, else from the null device.
[[nodiscard]] RunResult run(const std::string& program, const std::vector<std::string>& args,
                            const std::string& inputFile = "");

// ulmor-publish with the arguments.
[[nodiscard]] RunResult publishTool(const std::vector<std::string>& args, const std::string& inputFile = "");

// Sets the tool's clock (ULMOR_PUBLISH_CLOCK: "+1d", "-40d" or an RFC 3339
// time) for the programs this process starts, until it goes out of scope.
class ScopedClock {
public:
    explicit ScopedClock(const std::string& setting);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

// True when the program answers on this host (the openssl CLI, python3);
// never under Wine, where the shell is cmd.exe.
[[nodiscard]] bool hostHas(const std::string& program);

}  // namespace ulmor::publish::testing
