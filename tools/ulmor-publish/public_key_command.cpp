// ulmor-publish public-key --key KEY
#include "base/base64.h"
#include "platform/console.h"
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/exit_status.h"
#include "tools/ulmor-publish/options.h"
#include "tools/ulmor-publish/private_key_file.h"

namespace ulmor::publish {

int publicKeyCommand(std::span<const std::string> args) {
    static constexpr OptionRule kOptions[] = {{"key"}};
    auto options = Options::parse(args, kOptions, 0);
    if (!options) return reportUsage("public-key", options.error().text());
    auto keyFile = options->require("key");
    if (!keyFile) return reportUsage("public-key", keyFile.error().text());

    auto key = readPrivateKeyFile(*keyFile);
    if (!key) return reportFailure(key.error());
    // The same line keygen printed: the launcher's ULMOR_TRUST_KEY.
    platform::writeStdout(encodeBase64(key->publicKey()) + "\n");
    return kExitSuccess;
}

}  // namespace ulmor::publish
