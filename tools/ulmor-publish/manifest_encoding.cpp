/*
 * Writes a manifest as JSON, then wraps that text and its signature in an envelope. The signature
 * covers the exact bytes encodeManifest returns, so the same string must be signed and passed on
 * to encodeEnvelope; any change to it in between breaks verification.
 */
#include "tools/ulmor-publish/manifest_encoding.h"

#include "base/base64.h"
#include "updater/json_writer.h"

namespace ulmor::publish {

std::string encodeManifest(const updater::Manifest& manifest) {
    updater::json::Writer w;
    w.beginObject()
        .member("schema", manifest.Schema)
        .member("channel", manifest.Channel)
        .member("version", manifest.Version)
        .member("issued_at", updater::formatRfc3339(manifest.IssuedAt))
        .member("expires_at", updater::formatRfc3339(manifest.ExpiresAt))
        .member("key_id", manifest.KeyID)
        .key("artifacts")
        .beginArray();
    // Artifacts keep the manifest's order, which matters where a reader takes the last entry for a
    // path.
    for (const updater::Artifact& artifact : manifest.Artifacts) {
        w.beginObject()
            .member("path", artifact.Path)
            .member("size", artifact.Size)
            .member("sha256", artifact.SHA256)
            .endObject();
    }
    w.endArray().endObject();
    return w.take();
}

std::string encodeEnvelope(std::string_view payload, std::string_view signature) {
    updater::json::Writer w;
    w.beginObject()
        .member("schema", updater::kManifestSchema)
        .member("payload", encodeBase64(payload))
        .member("signature", encodeBase64(signature))
        .endObject();
    return w.take() + "\n";
}

}  // namespace ulmor::publish
