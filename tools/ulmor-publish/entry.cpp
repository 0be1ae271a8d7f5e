#include "tools/ulmor-publish/entry.h"

#include <span>
#include <string_view>

#include "base/version.h"
#include "platform/console.h"
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/exit_status.h"

namespace ulmor::publish {

namespace {

constexpr std::string_view kHelpNotes =
    "\n"
    "DURATION is a whole number and one unit: d (days), h (hours), m (minutes) or s (seconds), such as 30d.\n"
    "Times are RFC 3339 date-times such as 2025-06-01T12:00:00Z. A manifest is issued now and valid for 30d\n"
    "unless told otherwise. Exit status: 0 success, 1 failure, 2 bad command line.\n";

void printHelp() {
    std::string text;
    for (const std::string_view command : {"keygen", "sign", "verify", "package", "publish"}) {
        text += usageText(command);
    }
    text += kHelpNotes;
    platform::writeStdout(text);
}

}  // namespace

int entry(const std::vector<std::string>& args) {
    if (args.size() < 2) return reportUsage("", "missing subcommand");
    const std::string_view command = args[1];
    const std::span<const std::string> rest(args.begin() + 2, args.end());
    if (command == "keygen") return keygenCommand(rest);
    if (command == "sign") return signCommand(rest);
    if (command == "verify") return verifyCommand(rest);
    if (command == "package") return packageCommand(rest);
    if (command == "publish") return publishCommand(rest);
    if (command == "--version") {
        platform::writeStdout(std::string("ulmor-publish ") + build::kVersion + "\n");
        return kExitSuccess;
    }
    if (command == "--help" || command == "-h" || command == "help") {
        printHelp();
        return kExitSuccess;
    }
    return reportUsage("", "unknown subcommand " + std::string(command));
}

}  // namespace ulmor::publish
