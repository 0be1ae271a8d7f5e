// ulmor-publish refresh --key KEY --cdn DIR [--channel stable] [--key-id ID] [--valid-for DURATION]
//     [--clock-skew DURATION] [--trust-key BASE64|FILE | --new-key | --add-key]
//
// A manifest expires, and launchers then refuse the CDN; refreshing signs the
// same version and files again with a new validity, as a routine job. With
// --key-id it signs them under the next key instead: a key rotation that
// needs no new release.
#include "base/quote.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "tools/ulmor-publish/atomic_file.h"
#include "tools/ulmor-publish/channel_option.h"
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/current_manifest.h"
#include "tools/ulmor-publish/exit_status.h"
#include "tools/ulmor-publish/key_match.h"
#include "tools/ulmor-publish/manifest_signing.h"
#include "tools/ulmor-publish/options.h"
#include "tools/ulmor-publish/private_key_file.h"
#include "tools/ulmor-publish/rollout_manifests.h"
#include "tools/ulmor-publish/validity.h"
#include "updater/channel.h"

namespace ulmor::publish {

namespace {

// A staged release's own manifest expires too: both are signed again, under
// the same key ID, the share of players unchanged.
Status refreshStaged(std::string_view cdn, const std::string& keyId, const ValidityWindow& window,
                     const SigningKey& key) {
    auto read = readStagedCdn(cdn);
    if (!read) return fail(read.error());
    StagedCdn state = *std::move(read);
    if (!state.offer || !state.staged) return fail("stable.json stages no release");
    state.stable.manifest.KeyID = keyId;
    updater::Manifest stagedManifest = state.staged->manifest;
    stagedManifest.KeyID = keyId;
    auto staged = signAgain(cdn, std::move(stagedManifest), window, key);
    if (!staged) return fail(staged.error());
    auto offer = signOffer(cdn, state.stable, *std::move(staged), state.offer->percent, window, key);
    if (!offer) return fail(offer.error());
    return writeOffer(cdn, *offer);
}

Result<std::string> refreshed(const Options& options, const ValidityWindow& window) {
    const std::string cdn = options.get("cdn").value_or("");
    const std::string keyFile = options.get("key").value_or("");
    const std::string path = manifestPathIn(cdn, options.get("channel").value_or("stable"));
    auto current = readCurrentManifest(path);
    if (!current) return fail(current.error());
    const std::optional<CurrentManifest>& found = *current;
    if (!found) return fail(quote(path) + " holds no manifest to refresh");
    auto key = readPrivateKeyFile(keyFile);
    if (!key) return fail(key.error());
    updater::Manifest manifest = found->manifest;
    manifest.KeyID = options.get("key-id").value_or(manifest.KeyID);
    auto matched = checkKeyMatch(options, *key, manifest.KeyID, keyFile, path);
    if (!matched) return fail(matched.error());
    if (updater::findStagedRelease(manifest)) {
        if (auto st = refreshStaged(cdn, manifest.KeyID, window, *key); !st) return fail(st.error());
    } else {
        // Re-signing promises the files are still there as they were signed.
        auto envelope = signAgain(cdn, manifest, window, *key);
        if (!envelope) return fail(envelope.error());
        if (auto written = writeFileAtomically(path, *envelope); !written) return fail(written.error());
    }
    if (auto recorded = recordTrustKey(*matched); !recorded) return fail(recorded.error());
    return manifest.Version + ", valid until " + updater::formatRfc3339(window.expires);
}

}  // namespace

int refreshCommand(std::span<const std::string> args) {
    static constexpr OptionRule kOptions[] = {
        {"key"},        {"cdn"},         kChannelOption, {"key-id"},    {"valid-for"},
        {"clock-skew"}, kTrustKeyOption, kNewKeyOption,  kAddKeyOption,
    };
    const auto usage = [](const Error& error) { return reportUsage("refresh", error.text()); };
    auto options = Options::parse(args, kOptions, 0);
    if (!options) return usage(options.error());
    for (const std::string_view name : {"key", "cdn"}) {
        if (auto given = options->require(name); !given) return usage(given.error());
    }
    auto window = validityWindow(*options);
    if (!window) return usage(window.error());
    if (auto channel = channelOption(*options); !channel) return usage(channel.error());
    if (options->has("key-id")) {
        if (auto keyId = signingKeyId(*options); !keyId) return usage(keyId.error());
    }

    auto done = refreshed(*options, *window);
    if (!done) return reportFailure(done.error());
    platform::writeStdout("refreshed " + *done + "\n");
    return kExitSuccess;
}

}  // namespace ulmor::publish
