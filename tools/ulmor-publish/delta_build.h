// Making a delta package: the per-file patch's index, with each file that
// is no whole old file expressed as a delta of the old release's files when
// any of its blocks is found there (delta_encode.h), checked like a patch.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "tools/ulmor-publish/patch_build.h"

namespace ulmor::publish {

// Writes the delta package from `old` to `next` at `target.out`; the delta
// streams are made in `streamFolder` (made and removed again). Returns its
// size.
[[nodiscard]] Result<std::uint64_t> buildDelta(const PatchTarget& target, std::string_view streamFolder);

}  // namespace ulmor::publish
