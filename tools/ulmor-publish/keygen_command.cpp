// ulmor-publish keygen --out KEY [--key-id ulmor-stable-1]
#include "base/base64.h"
#include "platform/console.h"
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/exit_status.h"
#include "tools/ulmor-publish/key_match.h"
#include "tools/ulmor-publish/options.h"
#include "tools/ulmor-publish/private_key_file.h"
#include "updater/key_ratchet.h"

namespace ulmor::publish {

int keygenCommand(std::span<const std::string> args) {
    static constexpr OptionRule kOptions[] = {{"out"}, {"key-id"}};
    auto options = Options::parse(args, kOptions, 0);
    if (!options) return reportUsage("keygen", options.error().text());
    auto out = options->require("out");
    if (!out) return reportUsage("keygen", out.error().text());
    auto keyId = signingKeyId(*options);
    if (!keyId) return reportUsage("keygen", keyId.error().text());

    auto key = SigningKey::generate();
    if (!key) return reportFailure(key.error());
    if (auto written = writePrivateKeyFile(*out, *key); !written) return reportFailure(written.error());
    // The public half, in the form the launcher's build setting takes: the
    // first key alone for ULMOR_TRUST_KEY, a later one as its entry of
    // ULMOR_NEXT_TRUST_KEYS.
    const std::string text = encodeBase64(key->publicKey());
    platform::writeStdout((*keyId == updater::keyIdOf(1) ? text : *keyId + "=" + text) + "\n");
    return kExitSuccess;
}

}  // namespace ulmor::publish
