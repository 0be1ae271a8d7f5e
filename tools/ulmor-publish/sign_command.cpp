// ulmor-publish sign --key KEY --version V [--channel stable] [--key-id ulmor-stable-1]
//     [--valid-for DURATION | --expires RFC3339] [--issued RFC3339 | --clock-skew DURATION]
//     [--trust-key BASE64|FILE | --new-key | --add-key] --artifact PATH=FILE ... --out FILE
#include "base/quote.h"
#include "platform/fs.h"
#include "tools/ulmor-publish/atomic_file.h"
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/duration.h"
#include "tools/ulmor-publish/exit_status.h"
#include "tools/ulmor-publish/key_match.h"
#include "tools/ulmor-publish/manifest_signing.h"
#include "tools/ulmor-publish/options.h"
#include "tools/ulmor-publish/private_key_file.h"
#include "tools/ulmor-publish/release_floor.h"
#include "tools/ulmor-publish/validity.h"
#include "updater/artifact_path.h"
#include "updater/channel.h"
#include "updater/key_ratchet.h"

namespace ulmor::publish {

namespace {

struct ArtifactSource {
    std::string path;
    std::string file;
};

Result<std::vector<ArtifactSource>> artifactSources(const Options& options) {
    std::vector<ArtifactSource> sources;
    for (const std::string& text : options.all("artifact")) {
        // Artifact paths hold no "=", so the first one ends the path.
        const auto eq = text.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
            return fail("--artifact wants PATH=FILE, not " + text);
        }
        sources.push_back({text.substr(0, eq), text.substr(eq + 1)});
    }
    return sources;
}

Result<std::vector<updater::Artifact>> describeAll(const std::vector<ArtifactSource>& sources) {
    // Every path is judged before any file is read.
    for (const ArtifactSource& source : sources) {
        if (auto valid = updater::ValidatePath(source.path); !valid) return fail(valid.error());
    }
    std::vector<updater::Artifact> artifacts;
    for (const ArtifactSource& source : sources) {
        auto artifact = describeArtifact(source.path, source.file);
        if (!artifact) return fail(artifact.error());
        artifacts.push_back(*std::move(artifact));
    }
    return artifacts;
}

// The launchers this project builds read each channel's manifest under its
// own name, know key IDs "ulmor-stable-N" only, and judge a manifest by
// their clocks; a manifest they refuse now is for tests, or for launchers
// built some other way.
Status checkLaunchersAccept(const updater::Manifest& manifest, std::string_view out, const Options& options) {
    if (options.has("force")) return {};
    if (auto now = checkValidNow(manifest); !now)
        return fail(now.error().text() + " (--force to sign it all the same)");
    if (!updater::isChannel(manifest.Channel)) {
        return fail(
            "launchers built from this project ask for the channel \"stable\" or \"development\" and would "
            "refuse one on " +
            quote(manifest.Channel) + " (--force to sign it all the same)");
    }
    // A manifest under the other channel's name is one its launchers refuse.
    const std::string name = updater::manifestFileName(manifest.Channel);
    const std::string_view given = out.substr(std::min(out.find_last_of("/\\") + 1, out.size()));
    const std::string_view other =
        manifest.Channel == updater::kStableChannel ? updater::kDevelopmentChannel : updater::kStableChannel;
    if (given == updater::manifestFileName(other)) {
        return fail("launchers on the channel " + quote(manifest.Channel) + " read " + name + ", not " + quote(given) +
                    " (--force to sign it all the same)");
    }
    if (!updater::keyNumber(manifest.KeyID)) {
        return fail(
            "launchers built from this project know key IDs ulmor-stable-N only and would refuse one signed "
            "as " +
            quote(manifest.KeyID) + " (--force to sign it all the same)");
    }
    return {};
}

}  // namespace

int signCommand(std::span<const std::string> args) {
    static constexpr OptionRule kOptions[] = {
        {"key"},         {"version"},
        {"channel"},     {"key-id"},
        {"valid-for"},   {"expires"},
        {"issued"},      {"artifact", true},
        {"out"},         {"clock-skew"},
        kTrustKeyOption, kNewKeyOption,
        kAddKeyOption,   {.name = "force", .flag = true},
    };
    const auto usage = [](const Error& error) { return reportUsage("sign", error.text()); };
    auto options = Options::parse(args, kOptions, 0);
    if (!options) return usage(options.error());
    auto keyFile = options->require("key");
    if (!keyFile) return usage(keyFile.error());
    auto version = options->require("version");
    if (!version) return usage(version.error());
    auto out = options->require("out");
    if (!out) return usage(out.error());
    auto sources = artifactSources(*options);
    if (!sources) return usage(sources.error());
    auto window = validityWindow(*options);
    if (!window) return usage(window.error());

    auto key = readPrivateKeyFile(*keyFile);
    if (!key) return reportFailure(key.error());
    // The manifest that --out replaces is the one the launchers trust now.
    // A new file starts from nothing to check against: sign is the building block.
    const std::string keyId = options->get("key-id").value_or(std::string(kDefaultKeyId));
    auto matched = checkKeyMatch(*options, *key, keyId, *keyFile, *out, true);
    if (!matched) return reportFailure(matched.error());
    if (!options->has("force")) {
        if (auto floor = checkVersionFloor(platform::parentPath(*out), *version); !floor) {
            return reportFailure(Error(floor.error().text() + " (--force to sign it all the same)"));
        }
    }
    auto artifacts = describeAll(*sources);
    if (!artifacts) return reportFailure(artifacts.error());
    updater::Manifest manifest{
        .Schema = std::string(updater::kManifestSchema),
        .Channel = options->get("channel").value_or(std::string(kDefaultChannel)),
        .Version = *version,
        .IssuedAt = window->issued,
        .ExpiresAt = window->expires,
        .KeyID = keyId,
        .Artifacts = *std::move(artifacts),
    };
    auto envelope = signManifest(manifest, *key);
    if (!envelope) return reportFailure(envelope.error());
    if (auto accepted = checkLaunchersAccept(manifest, *out, *options); !accepted) {
        return reportFailure(accepted.error());
    }
    if (auto written = writeFileAtomically(*out, *envelope); !written) return reportFailure(written.error());
    return kExitSuccess;
}

}  // namespace ulmor::publish
