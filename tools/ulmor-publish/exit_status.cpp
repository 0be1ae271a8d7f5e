/*
 * Holds the usage lines and writes the messages with which a subcommand fails. Both report
 * functions write to standard error and return the status for the caller to pass on, so a handler
 * can end with a single return statement. reportUsage takes its second part from usageText, which
 * printHelp in entry.cpp uses as well.
 */
#include "tools/ulmor-publish/exit_status.h"

#include <string>

#include "platform/console.h"

namespace ulmor::publish {

namespace {

struct Usage {
    std::string_view command;
    std::string_view text;
};

// Each text ends with its own newline: printHelp joins them and reportUsage prints one last, and
// neither adds any.
constexpr Usage kUsages[] = {
    {"keygen", "usage: ulmor-publish keygen --out KEY [--key-id ulmor-stable-1]\n"},
    {"public-key", "usage: ulmor-publish public-key --key KEY\n"},
    {"sign",
     "usage: ulmor-publish sign --key KEY --version V [--channel stable] [--key-id ulmor-stable-1] "
     "[--valid-for DURATION | --expires RFC3339] [--issued RFC3339 | --clock-skew DURATION] "
     "[--trust-key KEYS|FILE | --new-key | --add-key] [--force] --artifact PATH=FILE ... --out FILE\n"},
    {"verify",
     "usage: ulmor-publish verify --public-key BASE64 [--key-id ulmor-stable-1] [--channel stable] "
     "[--at RFC3339] FILE|-\n"},
    {"package", "usage: ulmor-publish package --from FOLDER --out CLIENT.zip\n"},
    {"publish",
     "usage: ulmor-publish publish --key KEY --version V --package CLIENT.zip --cdn DIR [--init] "
     "[--channel stable] [--key-id ulmor-stable-1] [--valid-for DURATION] [--clock-skew DURATION] "
     "[--trust-key KEYS|FILE | --new-key | --add-key] "
     "[--patch-from OLD]... [--patch-from-last N] [--rollout P] [--to REMOTE] [--force] "
     "[--launcher FILE --launcher-version V --launcher-platform P]...\n"},
    {"refresh",
     "usage: ulmor-publish refresh --key KEY --cdn DIR [--channel stable] [--key-id ID] [--valid-for DURATION] "
     "[--clock-skew DURATION] [--trust-key KEYS|FILE | --new-key | --add-key]\n"},
    {"check",
     "usage: ulmor-publish check [--trust-key KEYS|FILE] [--channel stable] [--min-validity 7d] [--quick] "
     "https://HOST/PATH/cdn/\n"},
    {"upload",
     "usage: ulmor-publish upload --cdn DIR --to REMOTE [--channel stable] [--url CDN_URL] [--init] [--force] "
     "[--new-key] "
     "[--min-validity 7d]\n"},
    {"status", "usage: ulmor-publish status --cdn DIR [--to REMOTE] [--channel stable]\n"},
    {"prune", "usage: ulmor-publish prune --cdn DIR --to REMOTE --keep N [--dry-run]\n"},
    {"rollout",
     "usage: ulmor-publish rollout --key KEY --cdn DIR (--to P | --halt | --complete) [--remote REMOTE] "
     "[--key-id ID] [--valid-for DURATION] [--clock-skew DURATION] [--trust-key KEYS|FILE | --new-key | --add-key]\n"},
};

// The names are written out by hand, so a new subcommand has to be added here as well as to
// kUsages and kCommands.
constexpr std::string_view kOverview =
    "usage: ulmor-publish keygen|public-key|sign|verify|package|publish|refresh|check|upload|status|prune|rollout ... "
    "(--help, --version)\n";

}  // namespace

// The views point to string literals and stay valid for the whole run.
std::string_view usageText(std::string_view command) {
    for (const Usage& usage : kUsages) {
        if (usage.command == command) return usage.text;
    }
    return kOverview;
}

int reportFailure(const Error& error) {
    platform::writeStderr(error.text() + "\n");
    return kExitFailure;
}

// The message is put together first and written in one call. An empty command leaves out the name:
// "ulmor-publish: missing subcommand", then the general usage line; with "sign" it begins
// "ulmor-publish sign: " and that command's usage follows.
int reportUsage(std::string_view command, std::string_view message) {
    std::string text = "ulmor-publish";
    if (!command.empty()) text.append(" ").append(command);
    text.append(": ").append(message).append("\n").append(usageText(command));
    platform::writeStderr(text);
    return kExitUsage;
}

}  // namespace ulmor::publish
