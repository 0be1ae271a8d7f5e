#include "package/patch_apply.h"

#include <map>
#include <string>
#include <vector>

#include "base/quote.h"
#include "crypto/hashing_reader.h"
#include "package/crc32.h"
#include "package/delta_stream.h"
#include "package/tree_writer.h"
#include "package/unpack.h"
#include "package/zip_reader.h"
#include "platform/file_reader.h"
#include "platform/fs.h"
#include "platform/system_error.h"

namespace ulmor::package {

namespace {

// A patch holds its index besides the most entries a package may have.
constexpr std::size_t kMaxPatchEntries = kMaxPackageEntries + 1;

using EntryMap = std::map<std::string, const ZipEntry*, std::less<>>;

struct OpenPatch {
    ZipReader archive;
    EntryMap entries;
};

// The patch obeys a client package's rules as a whole, so nothing it holds
// could not have come in a package.
Result<OpenPatch> openPatch(std::string_view patchPath) {
    auto archive = ZipReader::open(patchPath);
    if (!archive) return fail(archive.error());
    if (archive->entries().size() > kMaxPatchEntries) return fail("too many files");
    OpenPatch patch{*std::move(archive), {}};
    std::uint64_t total = 0;
    for (const ZipEntry& entry : patch.archive.entries()) {
        if (auto admitted = admitEntry(entry, total); !admitted) return fail(admitted.error());
        if (!patch.entries.emplace(entry.name, &entry).second) return fail("duplicate entry " + quote(entry.name));
    }
    return patch;
}

Result<std::string> readIndexText(OpenPatch& patch) {
    const auto found = patch.entries.find(kPatchIndexEntry);
    if (found == patch.entries.end()) return fail("patch index: missing");
    const ZipEntry& entry = *found->second;
    if (entry.uncompressedSize > kMaxPatchIndexSize) return fail("patch index: too large");
    auto stream = patch.archive.openEntry(entry);
    if (!stream) return fail(stream.error());
    std::string text(static_cast<std::size_t>(entry.uncompressedSize) + 1, '\0');
    std::size_t filled = 0;
    // One read past the declared size, so the stream checks its end.
    while (filled < text.size()) {
        auto n = (*stream)->read(text.data() + filled, text.size() - filled);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        filled += *n;
    }
    text.resize(filled);
    return text;
}

Result<PatchIndex> indexOf(OpenPatch& patch) {
    auto text = readIndexText(patch);
    if (!text) return fail(text.error());
    return parsePatchIndex(*text);
}

Status checkBase(const PatchIndex& index, const PatchBase& base) {
    if (index.oldVersion == base.version && index.oldSha256 == base.sha256) return {};
    return fail("the patch starts from another release than " + quote(base.version));
}

// Writes one file from `data` and checks that exactly the indexed bytes came.
Status writeChecked(const PatchFile& file, Reader& data, platform::File& out, const FileCopy& copy) {
    auto hash = crypto::Sha256::create();
    if (!hash) return fail(hash.error());
    crypto::HashingReader hashing(data, *std::move(hash));
    if (auto written = fillReleaseFile(out, hashing, file.size + 1, copy); !written) return written;
    if (hashing.count() == file.size && hashing.finishHex() == file.sha256) return {};
    return fail("size or SHA-256 mismatch of " + quote(file.source));
}

// Each returns the written file's CRC-32: a patch entry's own, which its
// stream checks, and for an old file (or an entry that gives none) the one
// summed on the way.
Result<std::uint32_t> fromPatch(OpenPatch& patch, const PatchFile& file, platform::File& out, const FileCopy& copy) {
    const auto found = patch.entries.find(file.source);
    if (found == patch.entries.end()) return fail("patch entry " + quote(file.source) + " is missing");
    const ZipEntry& entry = *found->second;
    if (entry.uncompressedSize != file.size) return fail("patch entry " + quote(file.source) + " has another size");
    auto stream = patch.archive.openEntry(entry);
    if (!stream) return fail(stream.error());
    Crc32Reader summed(**stream);
    Reader& data = entry.hasCheckedCrc() ? **stream : summed;
    if (auto st = writeChecked(file, data, out, copy); !st) return fail(st.error());
    return entry.hasCheckedCrc() ? entry.crc32 : summed.value();
}

// The old tree lies on the player's disk, where anything may have been put:
// a link anywhere on the way to an old file (a folder replaced by a link to
// the shared data, say) must not lead the copy outside the tree, and a FIFO
// must not stall the update. So the tree's folder and every folder on the
// way are checked to be real folders, and the file is opened as itself.
Result<platform::File> openOldFile(std::string_view folder, std::string_view source) {
    std::string path(folder);
    std::string_view rest = source;
    for (bool first = true;; first = false) {
        if (!first) {
            const auto slash = rest.find('/');
            if (slash == std::string_view::npos) break;
            path = platform::joinPath({path, rest.substr(0, slash)});
            rest.remove_prefix(slash + 1);
        }
        auto attributes = platform::linkAttributes(path);
        if (!attributes) return fail(platform::fileError("stat", path, attributes.error().systemCode()));
        if (attributes->link || !attributes->directory)
            return fail("old file " + quote(source) + " lies behind a link");
    }
    return platform::File::openRegular(platform::joinPath({path, rest}));
}

// A player's edit or a damaged disk shows here as a size or digest mismatch.
Result<std::uint32_t> fromOld(const PatchBase& base, const PatchFile& file, platform::File& out, const FileCopy& copy) {
    auto in = openOldFile(base.folder, file.source);
    if (!in) return fail(in.error());
    auto size = in->size();
    if (!size) return fail(size.error());
    if (*size != file.size) return fail("old file " + quote(file.source) + " has changed");
    platform::FileReader reader(*in);
    Crc32Reader summed(reader);
    if (auto st = writeChecked(file, summed, out, copy); !st) return fail(st.error());
    return summed.value();
}

Result<platform::File> openDeltaSource(const PatchBase& base, const DeltaSource& source) {
    auto in = openOldFile(base.folder, source.name);
    if (!in) return fail(in.error());
    auto size = in->size();
    if (!size) return fail(size.error());
    if (*size != source.size) return fail("old file " + quote(source.name) + " has changed");
    return in;
}

// The delta's stream comes out of its entry as the entry is inflated, and
// its old ranges are read straight into the copy buffer: whatever the file's
// size, nothing more than that buffer and the inflate state is held.
Result<std::uint32_t> fromDelta(OpenPatch& patch, const PatchIndex& index, const PatchBase& base, const PatchFile& file,
                                platform::File& out, const FileCopy& copy) {
    const auto found = patch.entries.find(file.source);
    if (found == patch.entries.end()) return fail("patch entry " + quote(file.source) + " is missing");
    auto stream = patch.archive.openEntry(*found->second);
    if (!stream) return fail(stream.error());
    const auto open = [&](std::size_t i) { return openDeltaSource(base, index.sources[i]); };
    DeltaReader delta(**stream, index.sources, file.size, open);
    Crc32Reader summed(delta);
    if (auto st = writeChecked(file, summed, out, copy); !st) return fail(st.error());
    return summed.value();
}

Result<std::uint32_t> writeFile(OpenPatch& patch, const PatchIndex& index, const PatchBase& base, const PatchFile& file,
                                platform::File& out, const FileCopy& copy) {
    switch (file.from) {
        case PatchFile::From::Patch: return fromPatch(patch, file, out, copy);
        case PatchFile::From::Old: return fromOld(base, file, out, copy);
        case PatchFile::From::Delta: return fromDelta(patch, index, base, file, out, copy);
    }
    return fail("unknown source kind");
}

std::vector<std::uint64_t> sizesOf(const PatchIndex& index) {
    std::vector<std::uint64_t> sizes;
    sizes.reserve(index.files.size());
    for (const PatchFile& file : index.files) sizes.push_back(file.size);
    return sizes;
}

}  // namespace

Result<PatchIndex> readPatchIndex(std::string_view patchPath) {
    auto patch = openPatch(patchPath);
    if (!patch) return fail(patch.error());
    return indexOf(*patch);
}

Status applyPatch(std::string_view patchPath, const PatchBase& base, std::string_view destination,
                  const UnpackObserver& observer, std::stop_token stop, WrittenFiles* written, unsigned threads) {
    auto patch = openPatch(patchPath);
    if (!patch) return fail(patch.error());
    auto index = indexOf(*patch);
    if (!index) return fail(index.error());
    if (auto st = checkBase(*index, base); !st) return st;
    const std::vector<PatchFile>& files = index->files;
    ProgressReport report(observer, sizesOf(*index), std::move(stop));
    const TreeWork work{
        files.size(),
        [&](std::size_t i) {
            return createReleaseFile(platform::joinPath({destination, files[i].name}),
                                     files[i].executable ? 0700 : 0600);
        },
        [&](std::size_t i, platform::File& out, const FileCopy& copy) {
            return writeFile(*patch, *index, base, files[i], out, copy);
        },
    };
    TreeOutcome outcome = writeTree(work, report, threads);
    if (written != nullptr) {
        for (std::size_t i = 0; i < outcome.crcs.size(); ++i) {
            written->push_back({files[i].name, files[i].size, outcome.crcs[i]});
        }
    }
    if (!outcome.status) return outcome.status;
    report.finished();
    return {};
}

}  // namespace ulmor::package
