/*
 * Picks the subcommand named by the first argument and returns its exit status. Version and
 * general help are answered here; any other name is looked up in kCommands, and its handler gets
 * only the arguments after the name. The clock setting is checked before a handler runs, so no
 * handler has to start with a refused one.
 */
#include "tools/ulmor-publish/entry.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "base/version.h"
#include "platform/console.h"
#include "tools/ulmor-publish/command_help.h"
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/exit_status.h"
#include "tools/ulmor-publish/tool_clock.h"

namespace ulmor::publish {

namespace {

using Command = int (*)(std::span<const std::string>);

struct Entry {
    std::string_view name;
    Command run;
};

// Each name needs its own entry in kUsages too, or printHelp would show the general usage line in
// its place.
constexpr Entry kCommands[] = {
    {"keygen", keygenCommand},   {"public-key", publicKeyCommand}, {"sign", signCommand},
    {"verify", verifyCommand},   {"package", packageCommand},      {"publish", publishCommand},
    {"refresh", refreshCommand}, {"check", checkCommand},          {"upload", uploadCommand},
    {"status", statusCommand},   {"prune", pruneCommand},          {"rollout", rolloutCommand},
};

void printHelp() {
    std::string text;
    for (const Entry& command : kCommands) text += usageText(command.name);
    text += kHelpNotes;
    platform::writeStdout(text);
}

// "--help" or "-h" anywhere among the options asks for the command's help.
bool asksForHelp(std::span<const std::string> args) {
    // Arguments from "--" on are not options, so "--help" after it is left to the command.
    const auto end = std::ranges::find(args, "--");
    return std::any_of(args.begin(), end, [](const std::string& arg) { return arg == "--help" || arg == "-h"; });
}

}  // namespace

int entry(const std::vector<std::string>& args) {
    if (args.size() < 2) return reportUsage("", "missing subcommand");
    const std::string_view name = args[1];
    const std::span<const std::string> rest(args.begin() + 2, args.end());
    if (name == "--version") {
        platform::writeStdout(std::string("ulmor-publish ") + build::kVersion + "\n");
        return kExitSuccess;
    }
    if (name == "--help" || name == "-h" || name == "help") {
        printHelp();
        return kExitSuccess;
    }
    const auto* command = std::ranges::find(kCommands, name, &Entry::name);
    if (command == std::end(kCommands)) return reportUsage("", "unknown subcommand " + std::string(name));
    // Comes before the clock check, so help is available even when the clock setting is refused.
    if (asksForHelp(rest)) {
        platform::writeStdout(commandHelp(name));
        return kExitSuccess;
    }
    if (auto clock = checkClockSetting(); !clock) return reportFailure(clock.error());
    return command->run(rest);
}

}  // namespace ulmor::publish
