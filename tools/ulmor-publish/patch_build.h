// Making a patch package: the index derived from the old and the new client
// package, the new bytes packed beside it, and the result checked by
// applying it to the old tree, as a launcher would.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "package/patch_index.h"

namespace ulmor::publish {

// A client package unpacked under the launcher's rules, file by file in the
// package's order.
struct ReleaseTree {
    std::string version;
    std::string sha256;  // of the client package
    std::string folder;
    std::vector<package::PatchFile> files;  // from == Patch, source empty
    std::vector<std::uint64_t> packed;      // each file's deflated size in the package, 0 if stored
};

// Unpacks the package at `archive` into the new folder `folder` and
// describes its files.
[[nodiscard]] Result<ReleaseTree> unpackRelease(std::string_view version, std::string_view archive,
                                                std::string_view folder);

// Which file of the old release each file of `next` equals (by name first,
// then by content), never a launcher-written one: those from == Old, the
// others from == Patch, with their bytes under kPatchFilesFolder.
[[nodiscard]] package::PatchIndex deriveIndex(const ReleaseTree& old, const ReleaseTree& next);

// About the bytes a per-file patch from `old` to `next` carries: the files
// it takes from the package as the package deflated them (stored ones count
// nothing), so a patch that cannot be worth its space is known before it is
// built. Another deflate level may make the patch's copy somewhat smaller.
[[nodiscard]] std::uint64_t leastPatchSize(const ReleaseTree& old, const ReleaseTree& next);

// The file holding the bytes of a patch's entry for `file` (from != Old).
using EntryBytes = std::function<std::string(const package::PatchFile&)>;

struct PatchTarget {
    const ReleaseTree& old;
    const ReleaseTree& next;
    std::string_view out;
    std::string_view workFolder;
};

// Writes the patch package of `index` at `target.out`, and checks it as
// buildPatch does. Returns its size.
[[nodiscard]] Result<std::uint64_t> writeCheckedPatch(const package::PatchIndex& index, const EntryBytes& bytesOf,
                                                      const PatchTarget& target);

// Writes the patch package from `old` to `next` at `out` and checks it:
// applied to old's tree in `workFolder` (made and removed again), it must
// give a tree with exactly next's files, bytes and modes. Returns its size.
[[nodiscard]] Result<std::uint64_t> buildPatch(const ReleaseTree& old, const ReleaseTree& next, std::string_view out,
                                               std::string_view workFolder);

}  // namespace ulmor::publish
