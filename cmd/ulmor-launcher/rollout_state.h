// What the launcher keeps in the release root for staged releases, both its
// own scratch state (read strictly and with a bound, never through a link,
// repaired rather than failed on):
//   {root}/rollout-bucket   "ulmor rollout bucket 1\n" then a number 0..99
//                           and a line break: this root's place among the
//                           players, drawn once from the strong random
//                           source. A release staged for P% reaches the
//                           roots whose bucket is below P.
//   {root}/rollout-release  "ulmor rollout release 1\n" then a version and a
//                           line break: the installed release came from a
//                           staged rollout. Beside active.json, which keeps
//                           the form every launcher reads.
// Only for a caller that holds the update lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::launcher {

inline constexpr char kRolloutBucketName[] = "rollout-bucket";
inline constexpr char kRolloutReleaseName[] = "rollout-release";

[[nodiscard]] std::string encodeRolloutBucket(unsigned bucket);
// Exactly that form, the number in decimal without a leading zero.
[[nodiscard]] std::optional<unsigned> decodeRolloutBucket(std::string_view text);

// The root's bucket: the one kept, else (missing or damaged) a new one drawn
// uniformly from 0..99 and kept. None when no bucket can be kept: a bucket
// drawn again on every run would reach every player in time.
[[nodiscard]] std::optional<unsigned> rolloutBucket(std::string_view releaseRoot);

// Whether the record says `version` came from a staged rollout.
[[nodiscard]] bool cameFromRollout(std::string_view releaseRoot, std::string_view version);

// Records that `version` comes from a staged rollout; written and flushed
// before the active record names it, so that a halted rollout never finds
// it installed without the record.
[[nodiscard]] Status recordRolloutRelease(std::string_view releaseRoot, std::string_view version);

// The installed release is a stable one: the record goes. Failures are
// ignored (the record names a version, and only matches that one).
void forgetRolloutRelease(std::string_view releaseRoot);

}  // namespace ulmor::launcher
