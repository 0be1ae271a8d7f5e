// The command-line parser on arbitrary argument lists: the input is split at
// NUL bytes into arguments (argument zero first). Checks, besides "no crash,
// no sanitizer report": a failure carries a one-line message and the usage
// summary for the same program name; a help request carries that summary.
// Seeds (corpus/options/): plain and dashed options, "--", a lone "-",
// missing values and bad booleans.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cmd/ulmor-launcher/options.h"

namespace {

std::vector<std::string> splitArguments(std::string_view data) {
    std::vector<std::string> args;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = data.find('\0', start);
        args.emplace_back(data.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return args;
        start = end + 1;
    }
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    const std::string defaultRoot = "C:\\Users\\p\\AppData\\Local\\Ulmor\\releases";
    const std::vector<std::string> args = splitArguments(data);
    const std::string usage = ulmor::launcher::usageSummary(args.front(), defaultRoot);

    const auto outcome = ulmor::launcher::parseOptions(args, defaultRoot);
    if (const auto* failure = std::get_if<ulmor::launcher::ParseFailure>(&outcome)) {
        check(!failure->message.empty());
        check(failure->usage == usage);
    } else if (const auto* help = std::get_if<ulmor::launcher::HelpRequested>(&outcome)) {
        check(help->usage == usage);
    } else {
        const auto& options = std::get<ulmor::launcher::Options>(outcome);
        // Without any option the default stays.
        if (args.size() == 1) check(options.root == defaultRoot && !options.installOnly);
    }
    return 0;
}
