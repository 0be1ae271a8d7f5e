/*
 * Turns the launcher's argument list into one of three outcomes: the chosen options, a help text,
 * or an error message with the usage text. parseOptions walks the arguments from left to right and
 * returns at the first fault or help request, so whatever follows goes unread. Nothing is printed
 * here; the caller gets the text inside the outcome.
 */
#include "cmd/ulmor-launcher/options.h"

#include "base/quote.h"

namespace ulmor::launcher {

namespace {

constexpr char kRootUsage[] = "managed installation directory";
constexpr char kInstallOnlyUsage[] = "update without starting the game";
constexpr char kRepairUsage[] = "check the installed release and install it again if a file is missing or changed";
constexpr char kVersionUsage[] = "print the launcher version, the CDN URL and the trusted key IDs, then exit";

// Accepts only these twelve spellings, case included, so "yes" or "tRUE" fails. On failure `value`
// keeps what it held.
bool parseBool(const std::string& text, bool& value) {
    for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
        if (text == yes) return value = true, true;
    }
    for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
        if (text == no) return value = false, true;
    }
    return false;
}

}  // namespace

std::string usageSummary(const std::string& program, const std::string& defaultRoot) {
    std::string usage = "Usage of " + program + ":\n";
    usage += std::string("  -install-only\n    \t") + kInstallOnlyUsage + "\n";
    usage += std::string("  -repair\n    \t") + kRepairUsage + "\n";
    usage += std::string("  -root string\n    \t") + kRootUsage + " (default " + quote(defaultRoot) + ")\n";
    usage += std::string("  -version\n    \t") + kVersionUsage + "\n";
    return usage;
}

ParseOutcome parseOptions(const std::vector<std::string>& args, const std::string& defaultRoot) {
    const std::string program = args.empty() ? std::string() : args[0];
    const auto failure = [&](std::string message) {
        return ParseFailure{std::move(message), usageSummary(program, defaultRoot)};
    };
    // The flags start as false and the root as the default; a repeated option overwrites its
    // earlier value.
    Options options{defaultRoot};
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Reading stops at the first argument that is not an option.
        if (arg.size() < 2 || arg[0] != '-') break;
        std::size_t dashes = 1;
        if (arg[1] == '-') {
            if (arg.size() == 2) break;  // "--" ends the options and is consumed
            dashes = 2;
        }
        std::string name = arg.substr(dashes);
        // A lone "-" or "--" has left the loop by now, so this refuses forms such as "---root" and
        // "-=x".
        if (name.empty() || name[0] == '-' || name[0] == '=') return failure("bad flag syntax: " + arg);

        bool hasValue = false;
        std::string value;
        // The first equals sign splits name from value: "root=a=b" gives "root" and "a=b", and
        // "root=" gives an empty value that still counts as given.
        if (const auto eq = name.find('=', 1); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }

        if (name == "install-only" || name == "repair" || name == "version") {
            bool& flag = name == "repair" ? options.repair : name == "version" ? options.version : options.installOnly;
            // A flag without "=" never takes the next argument: in "-repair false" it becomes
            // true, and "false" then ends the reading.
            if (!hasValue) {
                flag = true;
            } else if (!parseBool(value, flag)) {
                return failure("invalid boolean value " + quote(value) + " for -" + name + ": parse error");
            }
        } else if (name == "root") {
            if (!hasValue) {
                if (i + 1 >= args.size()) return failure("flag needs an argument: -" + name);
                value = args[++i];  // whatever it looks like
            }
            options.root = value;
        } else if (name == "h" || name == "help") {
            return HelpRequested{usageSummary(program, defaultRoot)};
        } else {
            return failure("flag provided but not defined: -" + name);
        }
    }
    return options;
}

}  // namespace ulmor::launcher
