/*
 * Writes a package's entries to disk in two passes. The first reads local headers front to back
 * from a source that may still be filling and writes the entries it admits; the second opens the
 * finished archive and matches those files to the central directory by the offset of their local
 * headers. Where they all match, it writes the remaining entries and gives the early executables
 * their mode. A mismatch, or a failure other than a cancellation while the rest is written, ends
 * in a full unpack instead.
 */
#include "package/early_unpack.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "package/tree_writer.h"
#include "platform/fs.h"

namespace ulmor::package {

namespace {

// unpack's tests on an entry, and the early pass's own bound on what it
// writes before the package is known to be the signed one.
Status admitEarly(const ZipEntry& entry, std::uint64_t& total, std::uint64_t outputLimit) {
    if (auto admitted = admitEntry(entry, total); !admitted) return admitted;
    // The entry's own size is already in total, so the entry that would pass the limit is refused
    // before its file is created: with a limit of 100, sizes 60 and 40 pass and a further 1 does
    // not.
    if (total > outputLimit) return fail("the early files reach their limit");
    return {};
}

// For each entry of the central directory, the early file that is that
// entry, or none for an entry still to write; nothing at all when an
// entry is refused, an early file is not described as it was written, or
// an early file is not in the directory.
using EarlyMatch = std::vector<std::optional<std::size_t>>;

std::optional<EarlyMatch> matchEarly(const ZipReader& archive, const EarlyFiles& early) {
    const std::vector<ZipEntry>& entries = archive.entries();
    if (entries.size() > kMaxPackageEntries) return std::nullopt;
    EarlyMatch match(entries.size());
    std::uint64_t total = 0;
    std::size_t matched = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!admitEntry(entries[i], total)) return std::nullopt;
        // The archive's layout check made this sum safe.
        const std::uint64_t start = archive.baseOffset() + entries[i].localHeaderOffset;
        // The search needs early.entries sorted by offset, which archive order gives. Their
        // offsets include the base: with a base of 10, a directory offset of 50 is looked up as
        // 60.
        const auto found =
            std::lower_bound(early.entries.begin(), early.entries.end(), start,
                             [](const ZipEntry& file, std::uint64_t at) { return file.localHeaderOffset < at; });
        if (found == early.entries.end() || found->localHeaderOffset != start) continue;
        if (!sameLocation(archive, entries[i], *found)) return std::nullopt;
        match[i] = static_cast<std::size_t>(found - early.entries.begin());
        ++matched;
    }
    // An early file that no directory entry claims leaves the count short, say 4 of 5, and would
    // otherwise stay in the tree unlisted.
    if (matched != early.entries.size()) return std::nullopt;
    return match;
}

Status unpackAfresh(std::string_view archivePath, std::string_view destination, const UnpackObserver& observer,
                    std::stop_token stop, WrittenFiles* written, unsigned threads) {
    (void)platform::removeAll(destination);
    return unpack(archivePath, destination, observer, std::move(stop), written, threads);
}

}  // namespace

EarlyFiles unpackArriving(ZipSource& arriving, std::string_view destination, std::uint64_t outputLimit,
                          std::stop_token stop, unsigned threads) {
    ZipStreamReader reader(arriving);
    std::vector<ZipEntry> entries;
    // Workers read their entries while later ones are added: the storage
    // must never move.
    entries.reserve(kMaxPackageEntries);
    std::uint64_t total = 0;
    const UnpackObserver unobserved;
    ProgressReport report(unobserved, {}, std::move(stop));
    // The number of entries is not known yet, so the count is only an upper bound, equal to the
    // reserved capacity. The first callback ignores its index and appends, so it relies on being
    // called one at a time and in order for entries[i] to be entry i.
    const TreeWork work{
        kMaxPackageEntries,
        [&](std::size_t) -> Result<platform::File> {
            auto next = reader.next();
            if (!next) return fail(next.error());
            // Also the normal end: failing is how the callback stops writeTree before its count is
            // reached.
            if (!*next) return fail("the central directory begins");
            if (auto admitted = admitEarly(**next, total, outputLimit); !admitted) return fail(admitted.error());
            const ZipEntry& entry = entries.emplace_back(std::move(**next));
            return createReleaseFile(platform::joinPath({destination, entry.name}), 0600);
        },
        [&](std::size_t i, platform::File& file, const FileCopy& copy) -> Result<std::uint32_t> {
            auto stream = reader.openEntry(entries[i]);
            if (!stream) return fail(stream.error());
            return writeEntry(**stream, entries[i], file, copy);
        },
    };
    TreeOutcome outcome = writeTree(work, report, threads);
    // Entries may have been read whose files were not finished. With 7 read and 5 checksums the
    // last 2 are dropped, so entries and crcs pair by index.
    entries.resize(outcome.crcs.size());
    return {std::move(entries), std::move(outcome.crcs)};
}

Status unpackRest(std::string_view archivePath, std::string_view destination, const EarlyFiles& early,
                  const UnpackObserver& observer, std::stop_token stop, WrittenFiles* written, unsigned threads) {
    if (early.entries.empty()) return unpack(archivePath, destination, observer, std::move(stop), written, threads);
    auto archive = ZipReader::open(archivePath);
    // An archive that does not open counts as no match, so the error the caller gets is the one
    // unpack reports.
    const std::optional<EarlyMatch> match = archive ? matchEarly(*archive, early) : std::nullopt;
    if (!match) return unpackAfresh(archivePath, destination, observer, std::move(stop), written, threads);
    const std::vector<ZipEntry>& entries = archive->entries();

    std::vector<std::size_t> rest;
    std::vector<std::uint64_t> sizes;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        sizes.push_back(entries[i].uncompressedSize);
        if (!(*match)[i]) rest.push_back(i);
    }
    // The stop token is copied, not moved, because the fallback below still needs it.
    ProgressReport report(observer, sizes, stop);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!(*match)[i]) continue;
        report.written(static_cast<std::size_t>(entries[i].uncompressedSize));
        report.entryDone();
    }
    const TreeWork work{
        rest.size(),
        [&](std::size_t k) {
            const ZipEntry& entry = entries[rest[k]];
            return createReleaseFile(platform::joinPath({destination, entry.name}), entryFileMode(entry));
        },
        [&](std::size_t k, platform::File& file, const FileCopy& copy) -> Result<std::uint32_t> {
            auto stream = archive->openEntry(entries[rest[k]]);
            if (!stream) return fail(stream.error());
            return writeEntry(**stream, entries[rest[k]], file, copy);
        },
    };
    TreeOutcome outcome = writeTree(work, report, threads);
    if (!outcome.status) {
        if (outcome.status.error().is(ErrorKind::Cancelled)) return outcome.status;
        return unpackAfresh(archivePath, destination, observer, std::move(stop), written, threads);
    }
    // Early files were created with 0600. The others got their mode at creation and are skipped.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!(*match)[i] || entryFileMode(entries[i]) != 0700) continue;
        if (auto allowed = platform::allowOwnerExecute(platform::joinPath({destination, entries[i].name})); !allowed) {
            return allowed;
        }
    }
    if (written != nullptr) {
        // k counts only the entries written now, in the order rest was built: if 0 and 2 of four
        // entries came early, outcome.crcs[0] belongs to entry 1 and outcome.crcs[1] to entry 3.
        std::size_t k = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::optional<std::size_t>& at = (*match)[i];
            const std::uint32_t crc = at.has_value() ? early.crcs[at.value()] : outcome.crcs[k++];
            written->push_back({entries[i].name, entries[i].uncompressedSize, crc});
        }
    }
    report.finished();
    return {};
}

}  // namespace ulmor::package
