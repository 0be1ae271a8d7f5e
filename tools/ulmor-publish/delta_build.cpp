/*
 * Builds a patch whose changed files are carried, where possible, as deltas against the old
 * release. The old files are indexed by blocks, each changed file is encoded into a stream of its
 * own, and the new bytes are summed into an estimate of the patch's size. The caller's
 * mayBeWorthIt sees that estimate before any patch is written and can stop the build there.
 */
#include "tools/ulmor-publish/delta_build.h"

#include <map>
#include <string>
#include <vector>

#include "package/client_package.h"
#include "platform/fs.h"
#include "tools/ulmor-publish/delta_encode.h"

namespace ulmor::publish {

namespace {

using package::PatchFile;

// Every old file a delta may read: a whole block at least, and not one the
// launcher rewrites in an installed tree.
void listSources(const ReleaseTree& old, package::PatchIndex& index, std::vector<std::string>& paths) {
    // Both lists grow together, so a source and its path share the same position.
    for (const PatchFile& file : old.files) {
        if (file.size < kDeltaBlockSize || package::isLauncherWrittenFile(file.name)) continue;
        index.sources.push_back({file.name, file.size});
        paths.push_back(platform::joinPath({old.folder, file.name}));
    }
}

// Replaces `file`'s bytes by its delta when the delta takes anything from
// the old release; its stream stays in `stream`. Returns the new bytes.
Result<std::uint64_t> encodeFile(const BlockIndex& blocks, const ReleaseTree& next, PatchFile& file,
                                 const std::string& stream) {
    auto out = platform::File::create(stream, 0600, platform::File::Create::Truncate);
    if (!out) return fail(out.error());
    auto counts = encodeDelta(blocks, platform::joinPath({next.folder, file.name}), file.size, *out);
    if (!counts) return fail(counts.error());
    if (auto st = out->close(); !st) return fail(st.error());
    // With nothing copied the file stays marked Patch, and its bytes are later taken from the new
    // release's folder.
    if (counts->copied != 0) file.from = PatchFile::From::Delta;
    return counts->added;
}

// What the new bytes of a file weigh deflated, as its package entry shows.
std::uint64_t deflated(std::uint64_t added, std::uint64_t size, std::uint64_t packed) {
    // Scales by the file's own ratio: 1000 new bytes of a 4000-byte file packed to 2000 count as
    // 500. An empty file would divide by zero.
    return size == 0 ? 0
                     : static_cast<std::uint64_t>(static_cast<double>(added) * static_cast<double>(packed) /
                                                  static_cast<double>(size));
}

Result<DeltaBuilt> build(const PatchTarget& target, const std::string& streamFolder,
                         const std::function<bool(std::uint64_t)>& mayBeWorthIt) {
    package::PatchIndex index = deriveIndex(target.old, target.next);
    index.delta = true;
    std::vector<std::string> paths;
    listSources(target.old, index, paths);
    auto blocks = BlockIndex::build(paths, index.sources);
    if (!blocks) return fail(blocks.error());
    if (auto st = platform::createDirectories(streamFolder, 0700); !st) return fail(st.error());
    std::map<std::string, std::string, std::less<>> streams;  // entry -> its delta stream
    std::uint64_t estimate = 0;
    for (std::size_t i = 0; i < index.files.size(); ++i) {
        PatchFile& file = index.files[i];
        // Read by the position in index.files, so both lists must have the same order.
        const std::uint64_t packed = target.next.packed[i];
        if (file.from != PatchFile::From::Patch) continue;
        if (package::isLauncherWrittenFile(file.name)) {
            estimate += packed;
            continue;
        }
        // The number advances only when a stream is kept. If the first file copies nothing, the
        // second writes to "0" again, which is why encodeFile truncates.
        const std::string stream = platform::joinPath({streamFolder, std::to_string(streams.size())});
        auto added = encodeFile(*blocks, target.next, file, stream);
        if (!added) return fail(added.error());
        estimate += deflated(*added, file.size, packed);
        if (file.from == PatchFile::From::Delta) streams.emplace(file.source, stream);
    }
    // The number returned is the estimate when the build stops here, but the written patch's size
    // below.
    if (!mayBeWorthIt(estimate)) return DeltaBuilt{false, estimate};
    const auto bytesOf = [&](const PatchFile& file) {
        return file.from == PatchFile::From::Delta ? streams.at(file.source)
                                                   : platform::joinPath({target.next.folder, file.name});
    };
    auto size = writeCheckedPatch(index, bytesOf, target);
    if (!size) return fail(size.error());
    return DeltaBuilt{true, *size};
}

}  // namespace

Result<DeltaBuilt> buildDelta(const PatchTarget& target, std::string_view streamFolder,
                              const std::function<bool(std::uint64_t)>& mayBeWorthIt) {
    // The streams must outlast build, since writing the patch reads them. The whole folder is then
    // removed, after failures too, so it must hold nothing else of value.
    auto built = build(target, std::string(streamFolder), mayBeWorthIt);
    (void)platform::removeAll(streamFolder);
    return built;
}

}  // namespace ulmor::publish
