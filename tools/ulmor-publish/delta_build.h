// Making a delta package: the per-file patch's index, with each file that
// is no whole old file expressed as a delta of the old release's files when
// any of its blocks is found there (delta_encode.h), checked like a patch.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "tools/ulmor-publish/patch_build.h"

namespace ulmor::publish {

struct DeltaBuilt {
    bool written = false;
    std::uint64_t size = 0;  // of the delta package when written, else its estimate
};

// Writes the delta package from `old` to `next` at `target.out`; the delta
// streams are made in `streamFolder` (made and removed again). Once the
// streams are made, the package's size is estimated (new bytes deflated as
// the client package deflated their file); when `mayBeWorthIt` refuses the
// estimate, nothing is written.
[[nodiscard]] Result<DeltaBuilt> buildDelta(const PatchTarget& target, std::string_view streamFolder,
                                            const std::function<bool(std::uint64_t)>& mayBeWorthIt);

}  // namespace ulmor::publish
