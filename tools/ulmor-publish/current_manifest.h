// The stable.json a CDN folder (or an earlier `sign`) holds now, read
// without judging its signature or whether it is still valid: what a new
// release is compared with before it replaces it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "updater/manifest.h"
#include "updater/verify.h"

namespace ulmor::publish {

struct CurrentManifest {
    std::string envelope;        // the file's bytes
    updater::Manifest manifest;  // its payload, judged at its own issue time
};

// None when there is no such file or it cannot be read as a manifest: a
// damaged stable.json is what the new one replaces. Fails when the file is
// there but cannot be read.
[[nodiscard]] Result<std::optional<CurrentManifest>> readCurrentManifest(std::string_view path);

// The same for bytes already read (the live CDN's stable.json).
[[nodiscard]] std::optional<CurrentManifest> parseCurrentManifest(std::string envelope);

// True when the manifest's signature verifies with the 32-byte public key.
[[nodiscard]] bool signedWith(const CurrentManifest& current, std::string_view publicKey);
// True when it verifies with the key of the set under its key ID.
[[nodiscard]] bool signedWithAny(const CurrentManifest& current, const updater::TrustKeys& keys);

// Each file the manifest names is in the CDN folder with its size and
// SHA-256. Error: "the CDN folder's PATH is not the file stable.json names;
// publish again", or the read error.
[[nodiscard]] Status checkArtifactsInFolder(std::string_view cdn, const updater::Manifest& manifest);

}  // namespace ulmor::publish
