// Building a release's tree from a patch package and the tree of the
// release it starts from, so an update downloads only what changed.
#pragma once

#include <stop_token>
#include <string_view>

#include "base/error.h"
#include "package/patch_index.h"
#include "package/unpack.h"

namespace ulmor::package {

// The release a patch is applied to: its version, its client package's
// SHA-256 (as the active record holds it) and its unpacked tree.
struct PatchBase {
    std::string_view version;
    std::string_view sha256;
    std::string_view folder;
};

// Reads and parses the index of the patch package at `patchPath`; every
// entry of the package must pass admitEntry first.
[[nodiscard]] Result<PatchIndex> readPatchIndex(std::string_view patchPath);

// Writes every file the index names under `destination`, with `threads`
// writing at once (0: the default) and the outcome of writing them one by
// one in the index's order:
// new bytes from the patch's entries (unpacked as unpack does), old bytes
// copied from `base.folder`; each file's size and SHA-256 are checked as it
// is written. Refused before anything is written when the index starts from
// another release than `base`. The first fault ends the call; what was
// written stays, for the caller to discard with its folder. `observer`, when
// set, follows along as it would follow unpack, and a stop request ends the
// call as it would end unpack; `written` as unpack fills it.
[[nodiscard]] Status applyPatch(std::string_view patchPath, const PatchBase& base, std::string_view destination,
                                const UnpackObserver& observer = {}, std::stop_token stop = {},
                                WrittenFiles* written = nullptr, unsigned threads = 0);

}  // namespace ulmor::package
