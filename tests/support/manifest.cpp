/*
 * Builds the baseline manifest field by field. Both times are parsed from RFC 3339 text and
 * dereferenced directly, so those literals must stay parseable.
 */
#include "tests/support/manifest.h"

#include "updater/time.h"

namespace ulmor::testing {

updater::Manifest validManifest() {
    updater::Manifest m;
    m.Schema = "ulmor.update.v1";
    m.Channel = "stable";
    m.Version = "1.4.0";
    m.IssuedAt = *updater::parseRfc3339("2024-05-01T00:00:00Z");
    m.ExpiresAt = *updater::parseRfc3339("2024-06-01T00:00:00Z");
    m.KeyID = "ulmor-stable-1";
    m.Artifacts = {{"releases/1.4.0/client.zip", 1234, kDigest}};
    return m;
}

}  // namespace ulmor::testing
