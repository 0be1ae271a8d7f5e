// ulmor-publish verify --public-key BASE64 [--key-id ulmor-stable-1] [--channel stable] [--at RFC3339] FILE|-
#include <optional>

#include "base/base64.h"
#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/fs.h"
#include "platform/standard_input.h"
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/exit_status.h"
#include "tools/ulmor-publish/manifest_encoding.h"
#include "tools/ulmor-publish/manifest_signing.h"
#include "tools/ulmor-publish/options.h"
#include "updater/verify.h"

namespace ulmor::publish {

namespace {

// Verifies the manifest in a file or, for "-", on standard input, judging it as of the time at. A
// file that cannot be opened and a manifest that does not verify both come back as an error.
Result<updater::Manifest> verifyInput(const std::string& input, const updater::TrustKeys& keys,
                                      const std::string& channel, updater::Time at) {
    if (input == "-") {
        platform::StandardInput in;
        return updater::Verify(in, keys, channel, at);
    }
    auto file = platform::File::openRead(input);
    if (!file) return fail(file.error());
    platform::FileReader reader(*file);
    return updater::Verify(reader, keys, channel, at);
}

}  // namespace

// Settles the arguments before any input is opened, so a bad option is a usage error, while an
// unreadable file or a manifest that does not verify is reported as a failure. The manifest is
// printed only once it has verified, so standard output never shows the content of a refused one.
int verifyCommand(std::span<const std::string> args) {
    static constexpr OptionRule kOptions[] = {{"public-key"}, {"key-id"}, {"channel"}, {"at"}};
    const auto usage = [](std::string_view message) { return reportUsage("verify", message); };
    auto options = Options::parse(args, kOptions, 1);
    if (!options) return usage(options.error().text());
    auto publicKeyText = options->require("public-key");
    if (!publicKeyText) return usage(publicKeyText.error().text());
    // The call to front() further down needs an operand to be there.
    if (options->operands().empty()) return usage("missing FILE (or - for standard input)");
    // Handed on whatever its length: the verification judges the key.
    auto publicKey = decodeBase64(*publicKeyText);
    if (!publicKey) return usage("--public-key: " + publicKey.error().text());
    // The present is only the default: --at replaces it, so a manifest can be judged as of another
    // moment, such as a day next week.
    updater::Time at = updater::Time::fromSystemClock(std::chrono::system_clock::now());
    if (auto text = options->get("at")) {
        auto parsed = updater::parseRfc3339(*text);
        if (!parsed) return usage(parsed.error().text());
        at = *parsed;
    }
    // The set holds just this one key, filed under the given ID or the default one.
    const updater::TrustKeys keys = {{options->get("key-id").value_or(std::string(kDefaultKeyId)), *publicKey}};
    const std::string channel = options->get("channel").value_or(std::string(kDefaultChannel));

    auto manifest = verifyInput(options->operands().front(), keys, channel, at);
    if (!manifest) return reportFailure(manifest.error());
    platform::writeStdout(encodeManifest(*manifest) + "\n");
    return kExitSuccess;
}

}  // namespace ulmor::publish
