/*
 * Reads, signs and writes the two manifests of a staged rollout. readStagedCdn gives the state of
 * the folder; signAgain then renews the staged manifest, signOffer builds a stable manifest that
 * lists it by size and hash, and writeOffer puts both in place. Signing touches no file in the
 * folder, so a failed check leaves the CDN as it was. The staged text must stay byte for byte the
 * same from signOffer to writeOffer, or the listed hash no longer fits.
 */
#include "tools/ulmor-publish/rollout_manifests.h"

#include <algorithm>

#include "base/quote.h"
#include "crypto/sha256.h"
#include "package/version_number.h"
#include "platform/fs.h"
#include "tools/ulmor-publish/atomic_file.h"
#include "tools/ulmor-publish/manifest_signing.h"

namespace ulmor::publish {

namespace {

// Takes its own copy of the manifest, so the caller's keeps its old dates. The new dates are set
// first because the clock check judges them, and nothing is signed if it fails.
Result<std::string> signInWindow(updater::Manifest manifest, const ValidityWindow& window, const SigningKey& key) {
    manifest.IssuedAt = window.issued;
    manifest.ExpiresAt = window.expires;
    if (auto now = checkValidNow(manifest); !now) return fail(now.error());
    return signManifest(manifest, key);
}

}  // namespace

Result<unsigned> parseRolloutPercent(std::string_view text) {
    // Puts the text into a staged path and lets the path parser judge it: "25" is tested as
    // rollout/25/stable.json. A share accepted here is thus one that findable paths can carry.
    if (auto percent = updater::stagedPercent("rollout/" + std::string(text) + "/stable.json")) return *percent;
    return fail("the share of players must be a whole percentage from 1 to 99, not " + quote(text));
}

Result<StagedCdn> readStagedCdn(std::string_view cdn) {
    const std::string path = platform::joinPath({cdn, "stable.json"});
    auto current = readCurrentManifest(path);
    if (!current) return fail(current.error());
    std::optional<CurrentManifest>& stable = *current;
    if (!stable) return fail(quote(path) + " holds no manifest of a stable release");
    StagedCdn state{*std::move(stable), std::nullopt, std::nullopt};
    const auto offer = updater::findStagedRelease(state.stable.manifest);
    if (!offer) {
        auto read = readCurrentManifest(platform::joinPath({cdn, kHaltedManifest}));
        if (!read) return fail(read.error());
        std::optional<CurrentManifest>& halted = *read;
        // A halted manifest counts only while it is above the stable release: a kept 1.4.0 is
        // staged over 1.3.0, but is ignored once stable.json names 1.4.0 or 1.5.0.
        if (halted && package::isNewerVersion(halted->manifest.Version, state.stable.manifest.Version)) {
            state.staged = *std::move(halted);
        }
        return state;
    }
    const updater::Artifact& listed = offer->manifest;
    // Describes the file as it is now in the form stable.json uses, so that one comparison with
    // the listed entry covers all its fields.
    auto there = describeArtifact(listed.Path, platform::joinPath({cdn, listed.Path}));
    if (!there) return fail(there.error());
    auto read = readCurrentManifest(platform::joinPath({cdn, listed.Path}));
    if (!read) return fail(read.error());
    std::optional<CurrentManifest>& staged = *read;
    if (*there != listed || !staged) {
        return fail("the CDN folder's " + listed.Path + " is not the file stable.json names; publish again");
    }
    // The offer is set only together with its staged manifest. A caller that finds staged without
    // offer therefore has a halted release.
    state.offer = offer;
    state.staged = *std::move(staged);
    return state;
}

updater::Manifest withoutStaged(updater::Manifest stable) {
    // Goes by the path alone, so offers for any share are removed and the release's own files
    // stay.
    std::erase_if(stable.Artifacts,
                  [](const updater::Artifact& a) { return updater::stagedPercent(a.Path).has_value(); });
    return stable;
}

Result<std::string> signAgain(std::string_view cdn, updater::Manifest manifest, const ValidityWindow& window,
                              const SigningKey& key) {
    // Signing promises the files are there as they were signed.
    if (auto there = checkArtifactsInFolder(cdn, manifest); !there) return fail(there.error());
    return signInWindow(std::move(manifest), window, key);
}

Result<SignedOffer> signOffer(std::string_view cdn, const CurrentManifest& stable, std::string staged, unsigned percent,
                              const ValidityWindow& window, const SigningKey& key) {
    // The version is read back from the signed text itself, so the one compared is the one that
    // will be published.
    const auto next = parseCurrentManifest(staged);
    if (!next) return fail("the staged manifest cannot be read");
    const std::string& current = stable.manifest.Version;
    // An equal version is refused too: with 1.4.0 stable, the staged release must be 1.4.1 or
    // higher.
    if (!package::isNewerVersion(next->manifest.Version, current)) {
        return fail("the staged release " + next->manifest.Version + " must be above the stable release " + current +
                    " that stable.json keeps naming");
    }
    // The old offer goes before the folder check, so its manifest file need not be there, and the
    // new entry is the only offer left.
    updater::Manifest offering = withoutStaged(stable.manifest);
    if (auto there = checkArtifactsInFolder(cdn, offering); !there) return fail(there.error());
    // The hash covers the whole signed text, so any later change to it, even a line break, would
    // make readStagedCdn refuse the file.
    auto sha256 = crypto::sha256Hex(staged);
    if (!sha256) return fail(sha256.error());
    offering.Artifacts.push_back(
        {updater::stagedManifestPath(percent), static_cast<std::int64_t>(staged.size()), *std::move(sha256)});
    auto signedStable = signInWindow(std::move(offering), window, key);
    if (!signedStable) return fail(signedStable.error());
    return SignedOffer{percent, std::move(staged), *std::move(signedStable)};
}

Status writeOffer(std::string_view cdn, const SignedOffer& offer) {
    // Each share has its own path: going from 10 to 25 writes rollout/25/stable.json and leaves
    // rollout/10/stable.json where it is.
    const std::string staged = platform::joinPath({cdn, updater::stagedManifestPath(offer.percent)});
    if (auto made = platform::createDirectories(platform::parentPath(staged), 0755); !made) return made;
    if (auto written = writeFileAtomically(staged, offer.staged); !written) return written;
    if (auto written = writeFileAtomically(platform::joinPath({cdn, "stable.json"}), offer.stable); !written) {
        return written;
    }
    // Comes last, so that a failed write above still leaves the halted manifest to resume from.
    return platform::removeAll(platform::joinPath({cdn, kHaltedManifest}));
}

Status keepHalted(std::string_view cdn, const CurrentManifest& staged) {
    const std::string path = platform::joinPath({cdn, kHaltedManifest});
    if (auto made = platform::createDirectories(platform::parentPath(path), 0755); !made) return made;
    // Stores the envelope as it was signed, with its old dates; resuming or completing the rollout
    // signs the manifest again.
    return writeFileAtomically(path, staged.envelope);
}

}  // namespace ulmor::publish
