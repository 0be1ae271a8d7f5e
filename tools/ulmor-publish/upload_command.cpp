// ulmor-publish upload --cdn DIR --to REMOTE
//
// Copies a CDN folder to the real CDN with rclone, in the one order that
// never shows players a manifest naming a file that is not there yet: every
// release first, stable.json last. Releases never change once published, so
// they are copied as immutable and cached for long; stable.json is cached
// briefly so that a new release reaches players within a minute.
#include <vector>

#include "base/quote.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/run_program.h"
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/current_manifest.h"
#include "tools/ulmor-publish/exit_status.h"
#include "tools/ulmor-publish/options.h"

namespace ulmor::publish {

namespace {

constexpr std::string_view kRclone = "rclone";
constexpr std::string_view kReleaseCaching = "Cache-Control: public, max-age=31536000, immutable";
constexpr std::string_view kManifestCaching = "Cache-Control: public, max-age=60";

// "REMOTE/name", whether REMOTE is a path, "name:" or "name:path".
std::string below(const std::string& remote, std::string_view name) {
    if (remote.ends_with('/') || remote.ends_with(':')) return remote + std::string(name);
    return remote + "/" + std::string(name);
}

Status rclone(std::vector<std::string> args) {
    auto status = platform::runProgram(kRclone, args);
    if (!status) return fail(Error::wrap("rclone is needed for uploads (Debian package rclone)", status.error()));
    if (*status != 0) return fail("rclone " + args.front() + " failed with exit status " + std::to_string(*status));
    return {};
}

Status upload(const std::string& cdn, const std::string& remote) {
    // --immutable: a release already on the CDN with other bytes is an error,
    // never overwritten.
    if (auto copied = rclone({"copy", "--immutable", "--header-upload", std::string(kReleaseCaching),
                              platform::joinPath({cdn, "releases"}), below(remote, "releases")});
        !copied) {
        return copied;
    }
    // --ignore-times: remotes that keep no modification time compare by size
    // alone, and two manifests often have the same size.
    return rclone({"copyto", "--ignore-times", "--header-upload", std::string(kManifestCaching),
                   platform::joinPath({cdn, "stable.json"}), below(remote, "stable.json")});
}

}  // namespace

int uploadCommand(std::span<const std::string> args) {
    static constexpr OptionRule kOptions[] = {{"cdn"}, {"to"}};
    const auto usage = [](const Error& error) { return reportUsage("upload", error.text()); };
    auto options = Options::parse(args, kOptions, 0);
    if (!options) return usage(options.error());
    auto cdn = options->require("cdn");
    if (!cdn) return usage(cdn.error());
    auto remote = options->require("to");
    if (!remote) return usage(remote.error());

    // Only a folder whose manifest names files that are all there goes up.
    const std::string manifestPath = platform::joinPath({*cdn, "stable.json"});
    auto current = readCurrentManifest(manifestPath);
    if (!current) return reportFailure(current.error());
    const std::optional<CurrentManifest>& found = *current;
    if (!found) return reportFailure(Error(quote(manifestPath) + " holds no manifest to upload"));
    if (auto there = checkArtifactsInFolder(*cdn, found->manifest); !there) return reportFailure(there.error());

    if (auto uploaded = upload(*cdn, *remote); !uploaded) return reportFailure(uploaded.error());
    platform::writeStdout("uploaded " + found->manifest.Version + " to " + *remote + "\n");
    return kExitSuccess;
}

}  // namespace ulmor::publish
