/*
 * Reads a manifest in stages, first the payload out of its envelope, then the issue time out of
 * the payload, and last the whole payload judged at that time. The kept envelope lets the
 * signature be checked later, apart from the reading.
 */
#include "tools/ulmor-publish/current_manifest.h"

#include "base/stream.h"
#include "platform/fs.h"
#include "platform/system_error.h"
#include "tools/ulmor-publish/manifest_signing.h"
#include "updater/json_decode.h"
#include "updater/verify.h"

namespace ulmor::publish {

Result<std::optional<CurrentManifest>> readCurrentManifest(std::string_view path) {
    auto envelope = platform::readFile(path);
    if (!envelope) {
        // Only a missing file counts as no manifest; another read error must not pass for an empty
        // place.
        if (platform::isNotFound(envelope.error())) return std::nullopt;
        return fail(envelope.error());
    }
    return parseCurrentManifest(*std::move(envelope));
}

std::optional<CurrentManifest> parseCurrentManifest(std::string envelope) {
    std::string payload;
    updater::Time issued;
    // The order matters: the second decode reads the payload that the first one fills in.
    if (!updater::json::decode(envelope, {updater::json::bytes("payload", payload)}) ||
        !updater::json::decode(payload, {updater::json::dateTime("issued_at", issued)})) {
        return std::nullopt;
    }
    // Judged at its own issue time, so that an expired manifest still counts.
    auto manifest = updater::parsePayload(payload, issued);
    if (!manifest) return std::nullopt;
    return CurrentManifest{std::move(envelope), *std::move(manifest)};
}

bool signedWith(const CurrentManifest& current, std::string_view publicKey) {
    // The key is filed under the manifest's own key ID, so the lookup by ID finds it.
    return signedWithAny(current, {{current.manifest.KeyID, std::string(publicKey)}});
}

bool signedWithAny(const CurrentManifest& current, const updater::TrustKeys& keys) {
    MemoryReader bytes(current.envelope);
    // Channel and time come from the manifest itself, so neither expiry nor its channel makes this
    // false.
    return updater::Verify(bytes, keys, current.manifest.Channel, current.manifest.IssuedAt).has_value();
}

Status checkArtifactsInFolder(std::string_view cdn, const updater::Manifest& manifest) {
    for (const updater::Artifact& artifact : manifest.Artifacts) {
        auto found = describeArtifact(artifact.Path, platform::joinPath({cdn, artifact.Path}));
        if (!found) return fail(found.error());
        if (*found != artifact) {
            return fail("the CDN folder's " + artifact.Path + " is not the file stable.json names; publish again");
        }
    }
    return {};
}

}  // namespace ulmor::publish
