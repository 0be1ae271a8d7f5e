// ulmor-publish rollout --key KEY --cdn DIR (--to P | --halt | --complete) [--remote REMOTE] [--key-id ID]
//     [--valid-for DURATION] [--clock-skew DURATION] [--trust-key KEYS|FILE | --new-key | --add-key]
//
// Steers the release that `publish --rollout` staged: widens or narrows the
// share of players who get it, halts it (no new player gets it; those who
// have it keep it) or completes it (it becomes the stable release). A halted
// release stays in the CDN folder, to be widened again or completed. Each
// signs a new stable.json with the checks of every signing command: the key
// the launchers trust, the tool's clock, and with --remote no step below the
// live CDN's release.
#include "base/quote.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "tools/ulmor-publish/atomic_file.h"
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/exit_status.h"
#include "tools/ulmor-publish/key_match.h"
#include "tools/ulmor-publish/options.h"
#include "tools/ulmor-publish/private_key_file.h"
#include "tools/ulmor-publish/release_floor.h"
#include "tools/ulmor-publish/rollout_manifests.h"
#include "tools/ulmor-publish/validity.h"

namespace ulmor::publish {

namespace {

struct Step {
    std::string cdn;
    const CurrentManifest& stable;
    const CurrentManifest& staged;                // the staged release, offered or halted
    std::optional<updater::StagedRelease> offer;  // none when halted
    const SigningKey& key;
    ValidityWindow window;
};

std::string stagedVersion(const Step& step) { return step.staged.manifest.Version; }

Result<std::string> widen(const Step& step, unsigned percent) {
    auto staged = signAgain(step.cdn, step.staged.manifest, step.window, step.key);
    if (!staged) return fail(staged.error());
    auto offer = signOffer(step.cdn, step.stable, *std::move(staged), percent, step.window, step.key);
    if (!offer) return fail(offer.error());
    if (auto written = writeOffer(step.cdn, *offer); !written) return fail(written.error());
    const std::string was = step.offer ? std::to_string(step.offer->percent) + "%" : "halted";
    return "staged " + stagedVersion(step) + " for " + std::to_string(percent) + "% of players (was " + was +
           "); the others keep " + step.stable.manifest.Version;
}

Status writeStable(const Step& step, const updater::Manifest& manifest) {
    auto envelope = signAgain(step.cdn, manifest, step.window, step.key);
    if (!envelope) return fail(envelope.error());
    return writeFileAtomically(platform::joinPath({step.cdn, "stable.json"}), *envelope);
}

Result<std::string> halt(const Step& step) {
    if (!step.offer) return fail("the rollout of " + stagedVersion(step) + " is halted already");
    // Kept first: a halted release can be resumed or completed later.
    if (auto kept = keepHalted(step.cdn, step.staged); !kept) return fail(kept.error());
    if (auto written = writeStable(step, withoutStaged(step.stable.manifest)); !written) {
        return fail(written.error());
    }
    return "halted the rollout of " + stagedVersion(step) + ": no new player gets it; players who have it keep it " +
           "until a stable release above it is published";
}

Result<std::string> complete(const Step& step) {
    if (auto floor = checkVersionFloor(step.cdn, stagedVersion(step)); !floor) return fail(floor.error());
    if (auto written = writeStable(step, step.staged.manifest); !written) return fail(written.error());
    (void)platform::removeAll(platform::joinPath({step.cdn, kHaltedManifest}));
    return "completed the rollout: " + stagedVersion(step) + " is the stable release for every player";
}

// With --remote, the live CDN's stable.json must not be above the release
// stable.json names afterwards; a completed rollout makes that release the
// floor for every release the live CDN holds, as publish does.
Status checkLiveFloor(const Options& options, const Step& step) {
    const auto remote = options.get("remote");
    if (!remote) return {};
    if (options.has("complete")) return checkLiveVersionFloor(*remote, stagedVersion(step));
    return checkLiveVersionFloor(*remote, step.stable.manifest.Version, LiveFloor::ManifestOnly);
}

Result<std::string> act(const Options& options, const Step& step) {
    if (const auto to = options.get("to")) {
        auto percent = parseRolloutPercent(*to);
        if (!percent) return fail(percent.error());
        return widen(step, *percent);
    }
    if (options.has("halt")) return halt(step);
    return complete(step);
}

Result<std::string> steer(const Options& options, const ValidityWindow& window) {
    const std::string cdn = options.get("cdn").value_or("");
    const std::string manifest = platform::joinPath({cdn, "stable.json"});
    auto read = readStagedCdn(cdn);
    if (!read) return fail(read.error());
    StagedCdn state = *std::move(read);
    if (!state.staged) return fail(quote(manifest) + " stages no release; publish --rollout P stages one");
    const std::string keyFile = options.get("key").value_or("");
    auto key = readPrivateKeyFile(keyFile);
    if (!key) return fail(key.error());
    // Both manifests are signed by the one key, under its ID.
    const std::string keyId = options.get("key-id").value_or(state.stable.manifest.KeyID);
    state.stable.manifest.KeyID = keyId;
    state.staged->manifest.KeyID = keyId;
    auto matched = checkKeyMatch(options, *key, keyId, keyFile, manifest);
    if (!matched) return fail(matched.error());
    const Step step{.cdn = cdn,
                    .stable = state.stable,
                    .staged = *state.staged,
                    .offer = state.offer,
                    .key = *key,
                    .window = window};
    if (auto floor = checkLiveFloor(options, step); !floor) return fail(floor.error());
    auto done = act(options, step);
    if (!done) return done;
    if (auto recorded = recordTrustKey(*matched); !recorded) return fail(recorded.error());
    return done;
}

}  // namespace

int rolloutCommand(std::span<const std::string> args) {
    static constexpr OptionRule kOptions[] = {
        {"key"},
        {"cdn"},
        {"to"},
        {.name = "halt", .flag = true},
        {.name = "complete", .flag = true},
        {"remote"},
        {"key-id"},
        {"valid-for"},
        {"clock-skew"},
        kTrustKeyOption,
        kNewKeyOption,
        kAddKeyOption,
    };
    const auto usage = [](const Error& error) { return reportUsage("rollout", error.text()); };
    auto options = Options::parse(args, kOptions, 0);
    if (!options) return usage(options.error());
    for (const std::string_view name : {"key", "cdn"}) {
        if (auto given = options->require(name); !given) return usage(given.error());
    }
    const int actions = int{options->has("to")} + int{options->has("halt")} + int{options->has("complete")};
    if (actions != 1) return usage(Error("give exactly one of --to P, --halt and --complete"));
    if (const auto to = options->get("to")) {
        if (auto percent = parseRolloutPercent(*to); !percent) return usage(percent.error());
    }
    auto window = validityWindow(*options);
    if (!window) return usage(window.error());
    if (options->has("key-id")) {
        if (auto keyId = signingKeyId(*options); !keyId) return usage(keyId.error());
    }

    auto done = steer(*options, *window);
    if (!done) return reportFailure(done.error());
    platform::writeStdout(*done + "\n");
    return kExitSuccess;
}

}  // namespace ulmor::publish
