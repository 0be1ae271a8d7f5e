// ulmor-publish package --from FOLDER --out CLIENT.zip
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/exit_status.h"
#include "tools/ulmor-publish/options.h"
#include "tools/ulmor-publish/package.h"

namespace ulmor::publish {

int packageCommand(std::span<const std::string> args) {
    static constexpr OptionSpec kSpecs[] = {{"from"}, {"out"}};
    auto options = Options::parse(args, kSpecs, 0);
    if (!options) return reportUsage("package", options.error().text());
    auto from = options->require("from");
    if (!from) return reportUsage("package", from.error().text());
    auto out = options->require("out");
    if (!out) return reportUsage("package", out.error().text());
    if (auto packed = packFolder(*from, *out); !packed) return reportFailure(packed.error());
    return kExitSuccess;
}

}  // namespace ulmor::publish
