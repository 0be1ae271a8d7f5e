// ulmor-publish upload --cdn DIR --to REMOTE [--channel stable] [--url CDN_URL] [--init] [--force]
//     [--new-key] [--min-validity DURATION]
//
// Copies a CDN folder to the real CDN with rclone, in the one order that
// never shows players a manifest naming a file that is not there yet: every
// release first, the staged manifests, trust-key.txt, stable.json last. Releases never change once
// published, so they are copied as immutable and cached for long; stable.json
// is cached briefly so that a new release reaches players within a minute.
//
// The live CDN is what players have, so it is the reference: its stable.json
// and trust-key.txt are read first (through the remote, or with --url over
// HTTPS as players read them, the CDN's clock with them), and a new manifest
// that would lock players out is refused before anything is copied.
#include <algorithm>
#include <vector>

#include "base/base64.h"
#include "base/quote.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "tools/ulmor-publish/channel_option.h"
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/current_manifest.h"
#include "tools/ulmor-publish/duration.h"
#include "tools/ulmor-publish/exit_status.h"
#include "tools/ulmor-publish/key_match.h"
#include "tools/ulmor-publish/live_cdn.h"
#include "tools/ulmor-publish/live_replacement.h"
#include "tools/ulmor-publish/options.h"
#include "tools/ulmor-publish/rclone.h"
#include "tools/ulmor-publish/tool_clock.h"
#include "updater/channel.h"

namespace ulmor::publish {

namespace {

constexpr std::string_view kReleaseCaching = "Cache-Control: public, max-age=31536000, immutable";
constexpr std::string_view kManifestCaching = "Cache-Control: public, max-age=60";

struct Upload {
    std::string cdn;
    std::string remote;
    std::string manifestName;  // the channel's manifest: stable.json or development.json
    bool force = false;
    CurrentManifest next;
    KeySet trustKeys;  // DIR/trust-key.txt
    std::optional<CurrentManifest> live;
    std::vector<std::string> leftovers;  // files below releases/ to replace
};

// A refusal, or with --force the warning that it was overridden.
Status refuse(const Upload& upload, const std::string& why) {
    if (!upload.force) return fail(why + " (--force to upload all the same)");
    platform::writeStderr("--force: uploading although " + why + "\n");
    return {};
}

Result<CurrentManifest> localManifest(const std::string& cdn, std::string_view manifestName) {
    const std::string path = platform::joinPath({cdn, manifestName});
    auto current = readCurrentManifest(path);
    if (!current) return fail(current.error());
    std::optional<CurrentManifest>& found = *current;
    if (!found) return fail(quote(path) + " holds no manifest to upload");
    if (auto there = checkArtifactsInFolder(cdn, found->manifest); !there) return fail(there.error());
    return *std::move(found);
}

Result<KeySet> localTrustKey(const std::string& cdn) {
    auto stored = readStoredTrustKey(cdn);
    if (!stored) return fail(stored.error());
    if (const std::optional<KeySet>& keys = *stored) return *keys;
    return fail(quote(platform::joinPath({cdn, kTrustKeyFile})) +
                " is missing; publish or refresh with --trust-key (the launchers' ULMOR_TRUST_KEY) writes it");
}

// Every key the live trust-key.txt names is still in the folder's: a set
// that grew by the next key (publish --add-key) goes up as it is.
bool keepsLiveKeys(const KeySet& live, const KeySet& next) {
    return std::ranges::all_of(live, [&](const auto& entry) {
        const auto found = next.find(entry.first);
        return found != next.end() && found->second == entry.second;
    });
}

std::string keysText(const std::optional<KeySet>& keys) { return keys ? keySetLine(*keys) : "no key"; }

Status checkLiveTrustKey(const Upload& upload, const LiveCdn& live, bool newKey) {
    if (!live.trustKey) return {};
    const auto liveKeys = keySetFromText(*live.trustKey);
    if (liveKeys && keepsLiveKeys(*liveKeys, upload.trustKeys)) return {};
    const std::string now = keysText(liveKeys);
    const std::string next = keysText(upload.trustKeys);
    if (newKey) {
        platform::writeStdout("the trust key changes from " + now + " to " + next + ": launchers built with " + now +
                              " refuse this release and every later one until their players install a launcher "
                              "built with ULMOR_TRUST_KEY=" +
                              next + "\n");
        return {};
    }
    return refuse(upload, "the live CDN's trust-key.txt names " + now + ", not the key " + next +
                              " of the CDN folder; launchers built with it would refuse every release (--new-key "
                              "once they are rebuilt)");
}

Status checkReplacement(const Upload& upload, bool newKey, std::chrono::seconds minValidity) {
    const Replacement replacement{.live = upload.live ? &*upload.live : nullptr,
                                  .next = &upload.next,
                                  .trustKeys = upload.trustKeys,
                                  .keyChanges = newKey,
                                  .now = currentTime(),
                                  .minValidity = minValidity};
    for (const std::string& refusal : replacementRefusals(replacement)) {
        if (auto st = refuse(upload, refusal); !st) return st;
    }
    return {};
}

bool namedBy(const CurrentManifest& manifest, const std::string& path) {
    return std::ranges::find(manifest.manifest.Artifacts, path, &updater::Artifact::Path) !=
           manifest.manifest.Artifacts.end();
}

// A file below releases/ that differs on the remote is one an interrupted
// upload left half written, unless the live manifest names it: players may
// have installed that one, and it never changes.
Status findLeftovers(const ScratchFolder& scratch, Upload& upload) {
    if (!upload.live) return {};
    auto differing = differingReleaseFiles(scratch, upload.cdn, upload.remote);
    if (!differing) return fail(differing.error());
    for (const std::string& path : *differing) {
        if (namedBy(*upload.live, path)) {
            return fail(below(upload.remote, path) +
                        " differs from the CDN folder's, and the live stable.json "
                        "names it: a published file never changes (publish a new version)");
        }
        upload.leftovers.push_back(path);
    }
    return {};
}

Status copyAll(const Upload& upload) {
    for (const std::string& path : upload.leftovers) {
        platform::writeStdout("replacing " + below(upload.remote, path) +
                              ", left over from an interrupted upload: the live stable.json does not name it\n");
        if (auto copied = rclone({"copyto", "--ignore-times", "--header-upload", std::string(kReleaseCaching),
                                  platform::joinPath({upload.cdn, path}), below(upload.remote, path)});
            !copied) {
            return copied;
        }
    }
    // --immutable: a release already on the CDN with other bytes is an error,
    // never overwritten.
    if (auto copied = rclone({"copy", "--immutable", "--header-upload", std::string(kReleaseCaching),
                              platform::joinPath({upload.cdn, "releases"}), below(upload.remote, "releases")});
        !copied) {
        return copied;
    }
    // --ignore-times: remotes that keep no modification time compare by size
    // alone, and two manifests often have the same size. Staged manifests
    // are signed again as a rollout moves, so they are cached briefly too.
    if (platform::lookup(platform::joinPath({upload.cdn, "rollout"}))) {
        if (auto copied = rclone({"copy", "--ignore-times", "--header-upload", std::string(kManifestCaching),
                                  platform::joinPath({upload.cdn, "rollout"}), below(upload.remote, "rollout")});
            !copied) {
            return copied;
        }
    }
    if (auto copied = rclone({"copyto", "--ignore-times", "--header-upload", std::string(kManifestCaching),
                              platform::joinPath({upload.cdn, kTrustKeyFile}), below(upload.remote, kTrustKeyFile)});
        !copied) {
        return copied;
    }
    return rclone({"copyto", "--ignore-times", "--header-upload", std::string(kManifestCaching),
                   platform::joinPath({upload.cdn, upload.manifestName}), below(upload.remote, upload.manifestName)});
}

Result<LiveCdn> readLive(const Options& options, const ScratchFolder& scratch, const std::string& remote) {
    const std::string name = updater::manifestFileName(options.get("channel").value_or("stable"));
    if (auto url = options.get("url")) return readLiveCdnAt(*url, name);
    return readLiveCdnThrough(scratch, remote, name);
}

Status prepare(const Options& options, const ScratchFolder& scratch, Upload& upload, std::chrono::seconds minValidity) {
    auto next = localManifest(upload.cdn, upload.manifestName);
    if (!next) return fail(next.error());
    upload.next = *std::move(next);
    auto trustKeys = localTrustKey(upload.cdn);
    if (!trustKeys) return fail(trustKeys.error());
    upload.trustKeys = *std::move(trustKeys);

    auto live = readLive(options, scratch, upload.remote);
    if (!live) return fail(live.error());
    const std::string where = options.get("url").value_or(upload.remote);
    if (!live->manifest && !options.has("init")) {
        return fail(where + " holds no " + upload.manifestName + ": check --to, or give --init to start a new CDN");
    }
    if (auto clock = compareWithCdnClock(live->date, currentTime()); !clock) {
        if (auto st = refuse(upload, clock.error().text()); !st) return st;
    }
    const bool newKey = options.has("new-key");
    if (auto key = checkLiveTrustKey(upload, *live, newKey); !key) return key;
    if (const std::optional<std::string>& envelope = live->manifest) {
        upload.live = parseCurrentManifest(*envelope);
        if (!upload.live) platform::writeStderr("the live stable.json cannot be read as a manifest: it is replaced\n");
    }
    if (auto replaced = checkReplacement(upload, newKey, minValidity); !replaced) return replaced;
    return findLeftovers(scratch, upload);
}

Status checkUrl(const std::optional<std::string>& url) {
    if (!url || (url->starts_with("https://") && url->ends_with("/"))) return {};
    return fail("--url must start with https:// and end with / (such as https://cdn.example/ulmor/cdn/)");
}

}  // namespace

int uploadCommand(std::span<const std::string> args) {
    static constexpr OptionRule kOptions[] = {
        {"cdn"},
        {"to"},
        {"url"},
        {"min-validity"},
        kChannelOption,
        {.name = "init", .flag = true},
        {.name = "force", .flag = true},
        kNewKeyOption,
    };
    const auto usage = [](const Error& error) { return reportUsage("upload", error.text()); };
    auto options = Options::parse(args, kOptions, 0);
    if (!options) return usage(options.error());
    Upload upload;
    for (auto [name, value] : {std::pair{"cdn", &upload.cdn}, std::pair{"to", &upload.remote}}) {
        auto given = options->require(name);
        if (!given) return usage(given.error());
        *value = *std::move(given);
    }
    if (auto url = checkUrl(options->get("url")); !url) return usage(url.error());
    std::chrono::seconds minValidity = kDefaultMinValidity;
    if (auto text = options->get("min-validity")) {
        auto parsed = parseDuration(*text);
        if (!parsed) return usage(parsed.error());
        minValidity = *parsed;
    }
    upload.force = options->has("force");
    auto channel = channelOption(*options);
    if (!channel) return usage(channel.error());
    upload.manifestName = updater::manifestFileName(*channel);

    auto scratch = ScratchFolder::create();
    if (!scratch) return reportFailure(scratch.error());
    if (auto ready = prepare(*options, *scratch, upload, minValidity); !ready) return reportFailure(ready.error());
    if (auto uploaded = copyAll(upload); !uploaded) return reportFailure(uploaded.error());
    platform::writeStdout("uploaded " + upload.next.manifest.Version + " to " + upload.remote + "\n");
    return kExitSuccess;
}

}  // namespace ulmor::publish
