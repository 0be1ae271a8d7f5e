// ulmor-publish package --from FOLDER --out CLIENT.zip
#include "base/quote.h"
#include "platform/console.h"
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/exit_status.h"
#include "tools/ulmor-publish/options.h"
#include "tools/ulmor-publish/package.h"

namespace ulmor::publish {

int packageCommand(std::span<const std::string> args) {
    static constexpr OptionRule kOptions[] = {{"from"}, {"out"}};
    auto options = Options::parse(args, kOptions, 0);
    if (!options) return reportUsage("package", options.error().text());
    auto from = options->require("from");
    if (!from) return reportUsage("package", from.error().text());
    auto out = options->require("out");
    if (!out) return reportUsage("package", out.error().text());
    std::vector<std::string> emptyFolders;
    if (auto packed = packFolder(*from, *out, &emptyFolders); !packed) return reportFailure(packed.error());
    // The launcher creates no folder the package does not hold a file in.
    for (const std::string& name : emptyFolders) {
        platform::writeStdout("left out the empty folder " + quote(name) + ": a package holds files only\n");
    }
    return kExitSuccess;
}

}  // namespace ulmor::publish
