#include "tools/ulmor-publish/tests/support/tool_runner.h"

#include <cstdlib>
#include <filesystem>
#include <random>

#include "tests/support/files.h"

namespace ulmor::publish::testing {

namespace {

void setClockVariable(const std::string& value) {
#ifdef _WIN32
    (void)_putenv_s("ULMOR_PUBLISH_CLOCK", value.c_str());
#else
    if (value.empty()) {
        (void)unsetenv("ULMOR_PUBLISH_CLOCK");
    } else {
        (void)setenv("ULMOR_PUBLISH_CLOCK", value.c_str(), 1);
    }
#endif
}

}  // namespace

// An empty value removes the variable on both systems.
ScopedClock::ScopedClock(const std::string& setting) { setClockVariable(setting); }
ScopedClock::~ScopedClock() { setClockVariable(""); }

std::string RunResult::lastErrorLine() const {
    std::string text = err;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const auto newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

std::string toolPath() {
#ifdef _WIN32
    // Under Wine the build folder is reached through the drive Z:.
    return (std::filesystem::path("Z:" ULMOR_BIN_DIR) / "ulmor-publish.exe").make_preferred().string();
#else
    return std::string(ULMOR_BIN_DIR) + "/ulmor-publish";
#endif
}

std::string shellQuote(const std::string& arg) {
#ifdef _WIN32
    return "\"" + arg + "\"";
#else
    std::string quoted = "'";
    for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& inputFile) {
    const std::string unique = std::to_string(std::random_device()());
    const auto base = std::filesystem::temp_directory_path() / ("publish-run-" + unique);
    const std::string outFile = base.string() + ".out";
    const std::string errFile = base.string() + ".err";
    std::string command = shellQuote(program);
    for (const std::string& arg : args) command += " " + shellQuote(arg);
#ifdef _WIN32
    command += " < " + (inputFile.empty() ? std::string("NUL") : shellQuote(inputFile));
    command += " > " + shellQuote(outFile) + " 2> " + shellQuote(errFile);
    // cmd.exe wants the whole line quoted once more when it starts with a quote.
    // Under Wine on a loaded machine cmd.exe now and then fails to find the
    // program it was given ("not recognized", 9009): started again, it runs.
    constexpr int kProgramNotFound = 9009;
    RunResult result;
    for (int attempt = 0; attempt < 3; ++attempt) {
        result.status = std::system(("\"" + command + "\"").c_str());
        if (result.status != kProgramNotFound) break;
    }
#else
    const std::string statusFile = base.string() + ".status";
    command += " < " + (inputFile.empty() ? std::string("/dev/null") : shellQuote(inputFile));
    command += " > " + shellQuote(outFile) + " 2> " + shellQuote(errFile);
    // The shell reports the program's own exit status, not a wait status.
    command = "(" + command + "); echo $? > " + shellQuote(statusFile);
    RunResult result;
    (void)std::system(command.c_str());
    result.status = std::atoi(ulmor::testing::contents(statusFile).c_str());
    std::filesystem::remove(statusFile);
#endif
    result.out = ulmor::testing::contents(outFile);
    result.err = ulmor::testing::contents(errFile);
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    return result;
}

RunResult publishTool(const std::vector<std::string>& args, const std::string& inputFile) {
    return run(toolPath(), args, inputFile);
}

bool hostHas(const std::string& program) {
#ifdef _WIN32
    (void)program;
    return false;
#else
    return std::system(("command -v " + shellQuote(program) + " > /dev/null 2>&1").c_str()) == 0;
#endif
}

}  // namespace ulmor::publish::testing
