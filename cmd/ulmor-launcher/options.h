// The launcher's command line: four options, parsed by the rules of a
// conventional single-dash option parser with its exact messages.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace ulmor::launcher {

struct Options {
    std::string root;          // the release root as given, not yet absolute
    bool installOnly = false;  // update without starting the game
    bool repair = false;       // check the installed release and install it again when damaged
    bool version = false;      // print the launcher's version, CDN and trusted keys, and exit
};

// A help request: the usage summary goes to standard error, status 0.
struct HelpRequested {
    std::string usage;
};

// A bad command line: the message line and the usage summary go to
// standard error, status 2.
struct ParseFailure {
    std::string message;
    std::string usage;
};

using ParseOutcome = std::variant<Options, HelpRequested, ParseFailure>;

// `args` holds the whole command line, argument zero (the program's path as
// the caller wrote it) first.
[[nodiscard]] ParseOutcome parseOptions(const std::vector<std::string>& args, const std::string& defaultRoot);

[[nodiscard]] std::string usageSummary(const std::string& program, const std::string& defaultRoot);

}  // namespace ulmor::launcher
