// ulmor-publish status --cdn DIR [--to REMOTE] [--channel stable]
//
// What the CDN folder and the remote each hold: their manifest (version,
// validity, whether the trust key signed it), their releases and patches,
// which of those files the live manifest names (marked "*"; the remote's
// manifest is the live one, the folder's without a remote), and what only
// one side has. A staged release is shown with its share of the players.
#include <set>

#include "crypto/sha256.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "tools/ulmor-publish/cdn_inventory.h"
#include "tools/ulmor-publish/channel_option.h"
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/current_manifest.h"
#include "tools/ulmor-publish/exit_status.h"
#include "tools/ulmor-publish/key_match.h"
#include "tools/ulmor-publish/live_cdn.h"
#include "tools/ulmor-publish/live_replacement.h"
#include "tools/ulmor-publish/options.h"
#include "tools/ulmor-publish/rclone.h"
#include "tools/ulmor-publish/tool_clock.h"
#include "updater/channel.h"
#include "updater/staged_release.h"

namespace ulmor::publish {

namespace {

// A snapshot of the CDN folder or the remote, filled by localSide or remoteSide, so that printing
// needs no further reads. An empty envelope means there is no manifest on that side.
struct Side {
    std::string name;
    std::string manifestName;             // the channel's: stable.json or development.json
    std::optional<std::string> envelope;  // its bytes
    std::vector<std::string> files;       // below releases/
    std::optional<std::string> staged;    // the bytes of the staged manifest stable.json lists
};

// A missing manifest, an unreadable one and one that lists no staged release all give nullopt, so
// callers simply skip the staged file. The first two cases are reported by manifestLine.
std::optional<updater::StagedRelease> offerOf(const Side& side) {
    if (!side.envelope) return std::nullopt;
    const auto manifest = parseCurrentManifest(*side.envelope);
    if (!manifest) return std::nullopt;
    return updater::findStagedRelease(manifest->manifest);
}

// "staged 1.2.0 for 10% of players (rollout/10/stable.json)", or what is
// wrong with the file stable.json lists.
std::string stagedLine(const Side& side, const updater::StagedRelease& offer) {
    const std::string share = " for " + std::to_string(offer.percent) + "% of players (" + offer.manifest.Path + ")";
    if (!side.staged) return "staged release missing" + share;
    // The manifest that makes the offer records the staged file's digest and size, and both must
    // match before a version is shown. A staged file with one byte changed has the right size but
    // the wrong digest, and is reported as not the named file.
    const auto sha256 = crypto::sha256Hex(*side.staged);
    const auto manifest = parseCurrentManifest(*side.staged);
    // The order matters: *sha256 is read only once hashing is known to have worked. A failed hash
    // and an unparsable manifest count as a mismatch too, so the manifest can be dereferenced
    // after this block.
    if (!sha256 || *sha256 != offer.manifest.SHA256 || std::ssize(*side.staged) != offer.manifest.Size || !manifest) {
        return "staged release NOT the file stable.json names" + share;
    }
    return "staged " + manifest->manifest.Version + share;
}

std::string manifestLine(const Side& side, const std::optional<KeySet>& trustKey) {
    if (!side.envelope) return "no " + side.manifestName;
    const auto manifest = parseCurrentManifest(*side.envelope);
    if (!manifest) return "a " + side.manifestName + " that cannot be read as a manifest";
    const updater::Time now = currentTime();
    const updater::Manifest& m = manifest->manifest;
    std::string line = side.manifestName + " " + m.Version + ", ";
    // The validity window includes IssuedAt and excludes ExpiresAt. For a manifest issued at
    // second 100 and expiring at 200, second 100 is valid with 100 seconds left, and second 200 is
    // already expired.
    if (now >= m.ExpiresAt) {
        line += "expired at " + updater::formatRfc3339(m.ExpiresAt);
    } else if (now < m.IssuedAt) {
        line += "not valid before " + updater::formatRfc3339(m.IssuedAt);
    } else {
        line += "valid until " + updater::formatRfc3339(m.ExpiresAt) + " (" +
                durationText(std::chrono::seconds(m.ExpiresAt.unixSeconds() - now.unixSeconds())) + " left)";
    }
    // With no trust key stored, the line says nothing about the signature.
    if (trustKey)
        line += signedWithAny(*manifest, *trustKey) ? ", signed with the trust key" : ", NOT signed with the trust key";
    return line;
}

// `live` may come from the other side: with a remote, the stars in the local listing show what the
// remote's manifest names.
void printSide(const Side& side, const std::optional<KeySet>& trustKey, const std::set<std::string>& live) {
    std::string text = side.name + ": " + manifestLine(side, trustKey) + "\n";
    if (const auto offer = offerOf(side)) text += "  " + stagedLine(side, *offer) + "\n";
    for (const auto& [version, files] : inventoryOf(side.files)) {
        text += "  " + version + ":";
        for (const std::string& file : files) {
            // The inventory holds version and file name apart, so the full path is rebuilt to
            // match the artifact paths in `live`: "1.1.0" and "client.zip" give
            // "releases/1.1.0/client.zip".
            const bool named = live.contains(std::string("releases/").append(version).append("/").append(file));
            text.append(" ").append(file).append(named ? "*" : "");
        }
        text += "\n";
    }
    platform::writeStdout(text);
}

// Looks in one direction only, so statusCommand calls it twice with the sides swapped. Paths alone
// are compared: a file present on both sides with different bytes is not listed.
void printOnlyIn(const Side& side, const Side& other) {
    const std::set<std::string> there(other.files.begin(), other.files.end());
    for (const std::string& file : side.files) {
        if (!there.contains(file)) platform::writeStdout("only in " + side.name + ": " + file + "\n");
    }
}

Result<Side> localSide(const std::string& cdn, const std::string& manifestName) {
    Side side{.name = cdn, .manifestName = manifestName, .envelope = std::nullopt, .files = {}, .staged = std::nullopt};
    auto envelope = readCurrentManifest(platform::joinPath({cdn, manifestName}));
    if (!envelope) return fail(envelope.error());
    // A folder without a manifest is no error; the envelope just stays empty. It has to be set
    // before offerOf, which parses it to find the staged manifest's path.
    if (const std::optional<CurrentManifest>& found = *envelope) side.envelope = found->envelope;
    if (const auto offer = offerOf(side)) {
        auto staged = platform::readFile(platform::joinPath({cdn, offer->manifest.Path}));
        // A failed read is not returned as an error. `staged` stays empty and stagedLine prints
        // "staged release missing".
        if (staged) side.staged = *std::move(staged);
    }
    auto files = localReleaseFiles(cdn);
    if (!files) return fail(files.error());
    side.files = *std::move(files);
    return side;
}

// Follows the same steps as localSide, with the scratch folder handed to each remote read. Here an
// error while fetching the staged manifest ends the command instead of being shown as a missing
// file.
Result<Side> remoteSide(const ScratchFolder& scratch, const std::string& remote, const std::string& manifestName) {
    Side side{
        .name = remote, .manifestName = manifestName, .envelope = std::nullopt, .files = {}, .staged = std::nullopt};
    auto live = readLiveCdnThrough(scratch, remote, manifestName);
    if (!live) return fail(live.error());
    side.envelope = live->manifest;
    if (const auto offer = offerOf(side)) {
        auto staged = readRemoteFile(scratch, remote, offer->manifest.Path);
        if (!staged) return fail(staged.error());
        side.staged = *std::move(staged);
    }
    auto files = remoteReleaseFiles(scratch, remote);
    if (!files) return fail(files.error());
    side.files = *std::move(files);
    return side;
}

// Collects artifact paths from the side's own manifest, not from the staged one, so a file that
// only the staged manifest names gets no star. The set is empty when the manifest is missing or
// unreadable.
std::set<std::string> namedFiles(const Side& side) {
    std::set<std::string> named;
    if (!side.envelope) return named;
    if (auto manifest = parseCurrentManifest(*side.envelope)) {
        for (const updater::Artifact& artifact : manifest->manifest.Artifacts) named.insert(artifact.Path);
    }
    return named;
}

}  // namespace

// Both sides are read completely before anything is printed, so a failure on either gives an error
// and no partial listing. Errors in the options go through reportUsage, later ones through
// reportFailure.
int statusCommand(std::span<const std::string> args) {
    static constexpr OptionRule kOptions[] = {{"cdn"}, {"to"}, kChannelOption};
    const auto usage = [](const Error& error) { return reportUsage("status", error.text()); };
    auto options = Options::parse(args, kOptions, 0);
    if (!options) return usage(options.error());
    auto cdn = options->require("cdn");
    if (!cdn) return usage(cdn.error());
    auto channel = channelOption(*options);
    if (!channel) return usage(channel.error());
    const std::string manifestName = updater::manifestFileName(*channel);

    // The key stored in the CDN folder is used to judge the manifests of both sides.
    auto stored = readStoredTrustKey(*cdn);
    if (!stored) return reportFailure(stored.error());
    auto local = localSide(*cdn, manifestName);
    if (!local) return reportFailure(local.error());
    std::optional<Side> remote;
    std::optional<ScratchFolder> scratch;
    if (auto to = options->get("to")) {
        auto made = ScratchFolder::create();
        if (!made) return reportFailure(made.error());
        // Held outside the block, so the folder lasts until the function returns; the early
        // returns below remove it too.
        scratch.emplace(*std::move(made));
        auto side = remoteSide(*scratch, *to, manifestName);
        if (!side) return reportFailure(side.error());
        remote = *std::move(side);
    }
    // The remote's manifest decides the stars whenever a remote is given. If the remote has none,
    // nothing is starred, even when the local folder has a manifest.
    const std::set<std::string> live = namedFiles(remote ? *remote : *local);
    printSide(*local, *stored, live);
    if (remote) {
        printSide(*remote, *stored, live);
        printOnlyIn(*local, *remote);
        printOnlyIn(*remote, *local);
    }
    platform::writeStdout("* named by the live " + manifestName + "\n");
    return kExitSuccess;
}

}  // namespace ulmor::publish
