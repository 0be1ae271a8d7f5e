// The index of a patch package: which release the patch starts from and,
// file by file in order, what the new release holds and where each file's
// bytes come from (an entry of the patch package or a file of the old
// release, named as it was there). A strict JSON object, refused on any
// unknown or missing member, like the manifest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "package/delta_stream.h"

namespace ulmor::package {

inline constexpr std::string_view kPatchSchema = "ulmor.patch.v1";
// A patch whose files may also be deltas (delta_stream.h).
inline constexpr std::string_view kDeltaSchema = "ulmor.delta.v1";
// The entry of a patch package that holds its index; new bytes lie under
// kPatchFilesFolder, so no file of a release can meet it.
inline constexpr std::string_view kPatchIndexEntry = "patch.json";
inline constexpr std::string_view kPatchFilesFolder = "files/";
// Far above what the largest allowed file list needs.
inline constexpr std::uint64_t kMaxPatchIndexSize = std::uint64_t{64} << 20;

struct PatchFile {
    enum class From : std::uint8_t { Patch, Old, Delta };

    std::string name;  // in the new release
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
    bool executable = false;
    From from = From::Patch;
    std::string source;  // the patch entry (bytes or delta stream) or the old release's file

    bool operator==(const PatchFile&) const = default;
};

// JSON: "schema", "old_version", "old_sha256" (of the old client package),
// "files"; each file "name", "size", "sha256", "executable", "from"
// ("patch" or "old"), "source". Under kDeltaSchema also "sources" (each
// "name", "size"), and "from" may be "delta".
struct PatchIndex {
    std::string oldVersion;
    std::string oldSha256;
    std::vector<PatchFile> files;
    bool delta = false;                // the schema
    std::vector<DeltaSource> sources;  // only in a delta

    bool operator==(const PatchIndex&) const = default;
};

// The strict reading, then the bounds: the schema, the version and digest
// forms, at most kMaxPackageEntries files of at most kMaxEntrySize bytes
// and kMaxPackageSize in all, every name and source through the package's
// name rules (a patch or delta source under kPatchFilesFolder, an old file
// or delta source never in the shared data nor written by the launcher),
// at most kMaxPackageEntries delta sources of at most kMaxEntrySize bytes.
// The first fault ends it: "patch index: REASON".
[[nodiscard]] Result<PatchIndex> parsePatchIndex(std::string_view text);

[[nodiscard]] std::string encodePatchIndex(const PatchIndex& index);

}  // namespace ulmor::package
