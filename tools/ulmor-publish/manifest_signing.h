// Making a signed manifest: artifacts described from their files, the
// payload signed, and the result checked the way the launcher checks it
// before anything is written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tools/ulmor-publish/signing_key.h"
#include "tools/ulmor-publish/tool_clock.h"
#include "updater/manifest.h"
#include "updater/time.h"

namespace ulmor::publish {

inline constexpr std::string_view kDefaultChannel = "stable";
inline constexpr std::string_view kDefaultKeyId = "ulmor-stable-1";

// The size and SHA-256 of the file, read once from front to back, under
// the artifact path `path`.
[[nodiscard]] Result<updater::Artifact> describeArtifact(std::string_view path, std::string_view file);

// The envelope bytes of the manifest signed with the key. Refused, with the
// launcher's own message, when the manifest breaks a content rule at its
// issue time or when the launcher's verification with the key's public half
// would refuse the bytes.
[[nodiscard]] Result<std::string> signManifest(const updater::Manifest& manifest, const SigningKey& key);

// A manifest already out of its window locks every player out the moment it
// is published, and only a wrong clock or a mistyped time makes one: fails
// with "the new manifest expired at T" or "... is not valid before T", and
// the tool's time.
[[nodiscard]] Status checkValidNow(const updater::Manifest& manifest);

}  // namespace ulmor::publish
