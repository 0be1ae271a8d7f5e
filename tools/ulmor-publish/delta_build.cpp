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
    for (const PatchFile& file : old.files) {
        if (file.size < kDeltaBlockSize || package::isLauncherWrittenFile(file.name)) continue;
        index.sources.push_back({file.name, file.size});
        paths.push_back(platform::joinPath({old.folder, file.name}));
    }
}

// Replaces `file`'s bytes by its delta when the delta takes anything from
// the old release; its stream stays in `stream`.
Status encodeFile(const BlockIndex& blocks, const ReleaseTree& next, PatchFile& file, const std::string& stream) {
    auto out = platform::File::create(stream, 0600, platform::File::Create::Truncate);
    if (!out) return fail(out.error());
    auto counts = encodeDelta(blocks, platform::joinPath({next.folder, file.name}), file.size, *out);
    if (!counts) return fail(counts.error());
    if (auto st = out->close(); !st) return st;
    if (counts->copied != 0) file.from = PatchFile::From::Delta;
    return {};
}

Result<std::uint64_t> build(const PatchTarget& target, const std::string& streamFolder) {
    package::PatchIndex index = deriveIndex(target.old, target.next);
    index.delta = true;
    std::vector<std::string> paths;
    listSources(target.old, index, paths);
    auto blocks = BlockIndex::build(paths, index.sources);
    if (!blocks) return fail(blocks.error());
    if (auto st = platform::createDirectories(streamFolder, 0700); !st) return fail(st.error());
    std::map<std::string, std::string, std::less<>> streams;  // entry -> its delta stream
    for (PatchFile& file : index.files) {
        if (file.from != PatchFile::From::Patch || package::isLauncherWrittenFile(file.name)) continue;
        const std::string stream = platform::joinPath({streamFolder, std::to_string(streams.size())});
        if (auto st = encodeFile(*blocks, target.next, file, stream); !st) return fail(st.error());
        if (file.from == PatchFile::From::Delta) streams.emplace(file.source, stream);
    }
    const auto bytesOf = [&](const PatchFile& file) {
        return file.from == PatchFile::From::Delta ? streams.at(file.source)
                                                   : platform::joinPath({target.next.folder, file.name});
    };
    return writeCheckedPatch(index, bytesOf, target);
}

}  // namespace

Result<std::uint64_t> buildDelta(const PatchTarget& target, std::string_view streamFolder) {
    auto size = build(target, std::string(streamFolder));
    (void)platform::removeAll(streamFolder);
    return size;
}

}  // namespace ulmor::publish
