// Verification of the signed manifest "stable.json" (Part 2.2).
//
//   updater::TrustKeys keys{{"ulmor-stable-1", key32}};
//   auto manifest = updater::Verify(body, keys, "stable",
//                                   updater::Time::fromSystemClock(std::chrono::system_clock::now()));
//   if (!manifest) return std::unexpected(manifest.error());
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/stream.h"
#include "updater/manifest.h"
#include "updater/time.h"

namespace ulmor::updater {

// The payload byte limit (1 MiB).
inline constexpr std::size_t kPayloadByteLimit = 1048576;

// Key ID -> Ed25519 public key bytes; a key is usable only when it is
// exactly 32 bytes long. Verify only reads the set.
using TrustKeys = std::map<std::string, std::string, std::less<>>;

// Reads the envelope from `stream` (at most 1536000 + 1 bytes; the stream is
// neither closed nor drained) and returns the verified manifest, or the
// first failing step's error, unchanged; no manifest leaves a failed call.
// In order: "explicit clock and channel required" (now unset, or channel
// not exactly "development" or "stable"; nothing is read), ReadBounded's
// errors, strictObject's errors for the envelope, "payload and signature
// must be base64 strings", the decoder's errors, "invalid envelope schema
// or signature length", parsePayload's errors, "wrong manifest channel",
// "untrusted key or invalid signature" (the signature is checked last).
[[nodiscard]] Result<Manifest> Verify(Reader& stream, const TrustKeys& keys, std::string_view channel, Time now);

// Decodes and judges the payload bytes: "payload exceeds byte limit",
// strictObject's errors for the manifest, the array decoding of
// "artifacts", "invalid artifact count", strictObject's errors for each
// artifact entry, the decoder's errors, then Manifest::Validate(now).
[[nodiscard]] Result<Manifest> parsePayload(std::string_view payload, Time now);

}  // namespace ulmor::updater
