// ulmor-publish keygen --out KEY
#include "base/base64.h"
#include "platform/console.h"
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/exit_status.h"
#include "tools/ulmor-publish/options.h"
#include "tools/ulmor-publish/private_key_file.h"

namespace ulmor::publish {

int keygenCommand(std::span<const std::string> args) {
    static constexpr OptionRule kOptions[] = {{"out"}};
    auto options = Options::parse(args, kOptions, 0);
    if (!options) return reportUsage("keygen", options.error().text());
    auto out = options->require("out");
    if (!out) return reportUsage("keygen", out.error().text());

    auto key = SigningKey::generate();
    if (!key) return reportFailure(key.error());
    if (auto written = writePrivateKeyFile(*out, *key); !written) return reportFailure(written.error());
    // The public half, in the form the launcher's ULMOR_TRUST_KEY setting takes.
    platform::writeStdout(encodeBase64(key->publicKey()) + "\n");
    return kExitSuccess;
}

}  // namespace ulmor::publish
