#include "tools/ulmor-publish/patch_build.h"

#include <map>

#include "base/quote.h"
#include "package/client_package.h"
#include "package/patch_apply.h"
#include "package/unpack.h"
#include "package/zip_reader.h"
#include "package/zip_writer.h"
#include "platform/file_reader.h"
#include "platform/fs.h"
#include "tools/ulmor-publish/atomic_file.h"
#include "tools/ulmor-publish/manifest_signing.h"
#include "tools/ulmor-publish/package.h"

namespace ulmor::publish {

namespace {

using package::PatchFile;

// Where a new file's bytes can be found in the old release: a file of the
// same name and content first, so that an unchanged file reads as one.
class OldContent {
public:
    explicit OldContent(const ReleaseTree& old) {
        for (const PatchFile& file : old.files) {
            if (package::isLauncherWrittenFile(file.name)) continue;
            byName_.emplace(file.name, &file);
            byContent_.emplace(file.sha256 + ":" + std::to_string(file.size), &file);
        }
    }
    [[nodiscard]] const PatchFile* find(const PatchFile& wanted) const {
        if (auto same = byName_.find(wanted.name); same != byName_.end() && sameBytes(*same->second, wanted)) {
            return same->second;
        }
        auto found = byContent_.find(wanted.sha256 + ":" + std::to_string(wanted.size));
        return found == byContent_.end() ? nullptr : found->second;
    }

private:
    static bool sameBytes(const PatchFile& a, const PatchFile& b) { return a.size == b.size && a.sha256 == b.sha256; }
    std::map<std::string, const PatchFile*> byName_;
    std::map<std::string, const PatchFile*> byContent_;
};

}  // namespace

package::PatchIndex deriveIndex(const ReleaseTree& old, const ReleaseTree& next) {
    const OldContent content(old);
    package::PatchIndex index{old.version, old.sha256, {}, false, {}};
    for (PatchFile file : next.files) {
        // The launcher writes these itself, so the old tree's bytes may differ.
        const PatchFile* same = package::isLauncherWrittenFile(file.name) ? nullptr : content.find(file);
        if (same != nullptr) {
            file.from = PatchFile::From::Old;
            file.source = same->name;
        } else {
            file.from = PatchFile::From::Patch;
            file.source = std::string(package::kPatchFilesFolder) + file.name;
        }
        index.files.push_back(std::move(file));
    }
    return index;
}

std::uint64_t leastPatchSize(const ReleaseTree& old, const ReleaseTree& next) {
    const package::PatchIndex index = deriveIndex(old, next);
    std::uint64_t least = 0;
    for (std::size_t i = 0; i < index.files.size(); ++i) {
        if (index.files[i].from == PatchFile::From::Patch) least += next.packed[i];
    }
    return least;
}

namespace {

Status writePatch(const package::PatchIndex& index, const EntryBytes& bytesOf, platform::File& out) {
    package::ZipWriter zip(out);
    const std::string text = package::encodePatchIndex(index);
    MemoryReader indexReader(text);
    if (auto st = zip.add(package::kPatchIndexEntry, 0644, indexReader, text.size()); !st) return st;
    for (const PatchFile& file : index.files) {
        if (file.from == PatchFile::From::Old) continue;
        auto in = platform::File::openRead(bytesOf(file));
        if (!in) return fail(in.error());
        auto size = in->size();
        if (!size) return fail(size.error());
        platform::FileReader reader(*in);
        if (auto st = zip.add(file.source, file.executable ? 0755 : 0644, reader, *size); !st) return st;
    }
    return zip.finish();
}

// What a tree holds as the packing tool sees it: names, modes, bytes.
Result<std::map<std::string, std::string>> fingerprint(const std::string& folder) {
    auto files = listPackageFiles(folder);
    if (!files) return fail(files.error());
    std::map<std::string, std::string> prints;
    for (const PackageFile& file : *files) {
        auto described = describeArtifact(file.name, file.path);
        if (!described) return fail(described.error());
        prints.emplace(file.name, std::to_string(file.mode) + ":" + described->SHA256);
    }
    return prints;
}

Status checkPatch(std::string_view patch, const ReleaseTree& old, const ReleaseTree& next, const std::string& applied) {
    const package::PatchBase base{old.version, old.sha256, old.folder};
    if (auto st = package::applyPatch(patch, base, applied); !st) return st;
    auto got = fingerprint(applied);
    if (!got) return fail(got.error());
    auto want = fingerprint(next.folder);
    if (!want) return fail(want.error());
    if (*got == *want) return {};
    return fail("applied to " + old.version + ", the patch does not give the tree of " + next.version);
}

}  // namespace

Result<ReleaseTree> unpackRelease(std::string_view version, std::string_view archive, std::string_view folder) {
    ReleaseTree tree{std::string(version), "", std::string(folder), {}, {}};
    auto described = describeArtifact("", archive);
    if (!described) return fail(described.error());
    tree.sha256 = described->SHA256;
    if (auto st = package::unpack(archive, folder); !st) return fail(Error::wrap(quote(archive), st.error()));
    auto zip = package::ZipReader::open(archive);
    if (!zip) return fail(zip.error());
    for (const package::ZipEntry& entry : zip->entries()) {
        auto file = describeArtifact(entry.name, platform::joinPath({folder, entry.name}));
        if (!file) return fail(file.error());
        tree.files.push_back({entry.name, entry.uncompressedSize, file->SHA256, package::entryFileMode(entry) == 0700,
                              PatchFile::From::Patch, ""});
        // A stored entry says nothing of what deflate makes of it.
        tree.packed.push_back(entry.method == package::ZipReader::kDeflated ? entry.compressedSize : 0);
    }
    return tree;
}

Result<std::uint64_t> buildPatch(const ReleaseTree& old, const ReleaseTree& next, std::string_view out,
                                 std::string_view workFolder) {
    const auto bytesOf = [&next](const PatchFile& file) { return platform::joinPath({next.folder, file.name}); };
    return writeCheckedPatch(deriveIndex(old, next), bytesOf, {old, next, out, workFolder});
}

Result<std::uint64_t> writeCheckedPatch(const package::PatchIndex& index, const EntryBytes& bytesOf,
                                        const PatchTarget& target) {
    const auto& [old, next, out, workFolder] = target;
    const auto write = [&](platform::File& file) { return writePatch(index, bytesOf, file); };
    if (auto st = replaceFileAtomically(out, write); !st) return fail(st.error());
    const Status checked = checkPatch(out, old, next, std::string(workFolder));
    (void)platform::removeAll(workFolder);
    if (!checked) {
        (void)platform::removeAll(out);
        return fail(checked.error());
    }
    auto file = platform::File::openRead(out);
    if (!file) return fail(file.error());
    return file->size();
}

}  // namespace ulmor::publish
