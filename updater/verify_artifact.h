// The integrity check of one downloaded artifact.
#pragma once

#include "base/error.h"
#include "base/stream.h"
#include "updater/manifest.h"

namespace ulmor::updater {

// Reads the stream once, in chunks of at most 64 KiB and never more than
// Size + 1 bytes in all (it is neither closed nor drained), and compares
// the count and the SHA-256 with the artifact's. Errors: "invalid artifact
// integrity metadata" (Size negative or above 2^40, or SHA256 not 64
// lower-case hex digits; nothing is read), the stream's error unchanged
// (it wins over both comparisons), "artifact size or SHA-256 mismatch".
[[nodiscard]] Status VerifyArtifact(Reader& stream, const Artifact& artifact);

// The first test of VerifyArtifact alone: "invalid artifact integrity
// metadata" for a Size or SHA256 it would refuse.
[[nodiscard]] Status checkIntegrityMetadata(const Artifact& artifact);

}  // namespace ulmor::updater
