#include "package/unpack.h"

#include <algorithm>
#include <string>

#include "base/quote.h"
#include "package/crc32.h"
#include "package/tree_writer.h"
#include "platform/fs.h"
#include "updater/artifact_path.h"

namespace ulmor::package {

namespace {

// Unix file types that are not regular files.
bool isSpecialUnixType(std::uint32_t mode) {
    switch (mode & 0xF000) {
        case 0x1000:  // named pipe
        case 0x2000:  // character device
        case 0x4000:  // directory
        case 0x6000:  // block device
        case 0xA000:  // symbolic link
        case 0xC000:  // socket
            return true;
        default: return false;
    }
}

bool hasUnixMode(const ZipEntry& entry) {
    return entry.host() == static_cast<std::uint8_t>(ZipHost::Unix) ||
           entry.host() == static_cast<std::uint8_t>(ZipHost::OsX);
}

bool isRegularFile(const ZipEntry& entry) {
    if (entry.name.ends_with('/')) return false;
    if (hasUnixMode(entry)) return !isSpecialUnixType(entry.unixMode());
    switch (static_cast<ZipHost>(entry.host())) {
        case ZipHost::MsDos:
        case ZipHost::Ntfs:
        case ZipHost::Vfat: return (entry.externalAttributes & 0x10) == 0;
        default: return true;
    }
}

// Windows drops the spaces that end a stem, so "nul .log" and "CON /x" name
// devices although their segments, spaces read as "_", pass the path rule.
bool namesDeviceBeforeSpaces(std::string_view name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        std::string_view stem = name.substr(start, slash - start);
        stem = stem.substr(0, stem.find('.'));
        while (stem.ends_with(' ')) stem.remove_suffix(1);
        if (updater::isDeviceStem(stem)) return true;
        start = slash + 1;
    }
    return false;
}

// Spaces are allowed inside a name, though the artifact path rule refuses them.
bool hasAcceptableName(const std::string& name) {
    std::string spaced = name;
    std::replace(spaced.begin(), spaced.end(), ' ', '_');
    return updater::ValidatePath(spaced).has_value() && !name.ends_with(' ') && !namesDeviceBeforeSpaces(name);
}

// Windows drops a trailing space from a folder name, so "dir /x" and "dir/x"
// would meet.
bool hasSegmentEndingInSpace(std::string_view name) { return name.find(" /") != std::string_view::npos; }

// Copies at most `limit` bytes; the stream's own checks end the copy.
Status copyLimited(Reader& from, platform::File& to, std::uint64_t limit, const FileCopy& copy) {
    const std::span<char> buffer = copy.buffer();
    while (limit > 0) {
        if (copy.abandoned()) return fail(cancelledError());
        auto n = from.read(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit)));
        if (!n) return fail(n.error());
        if (*n == 0) return {};
        if (auto written = to.write({buffer.data(), *n}); !written) return written;
        copy.written(*n);
        limit -= *n;
    }
    return {};
}

Result<std::uint32_t> extractEntry(ZipReader& archive, const ZipEntry& entry, platform::File& file,
                                   const FileCopy& copy) {
    auto stream = archive.openEntry(entry);
    if (!stream) return fail(stream.error());
    return writeEntry(**stream, entry, file, copy);
}

// The entries that pass admitEntry before the first that does not, and why
// that one does not.
struct Admission {
    std::size_t count = 0;
    Status refusal;
};

Admission admitEntries(const std::vector<ZipEntry>& entries) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (Status admitted = admitEntry(entries[i], total); !admitted) return {i, std::move(admitted)};
    }
    return {entries.size(), {}};
}

std::vector<std::uint64_t> declaredSizes(const std::vector<ZipEntry>& entries) {
    std::vector<std::uint64_t> sizes;
    sizes.reserve(entries.size());
    for (const ZipEntry& entry : entries) sizes.push_back(entry.uncompressedSize);
    return sizes;
}

}  // namespace

unsigned entryFileMode(const ZipEntry& entry) { return hasUnixMode(entry) && (entry.unixMode() & 0100) ? 0700 : 0600; }

Status admitName(const std::string& name) {
    if (!hasAcceptableName(name)) return fail("invalid ZIP path " + quote(name));
    if (hasSegmentEndingInSpace(name)) return fail("invalid ZIP component");
    return {};
}

Result<platform::File> createReleaseFile(std::string_view target, unsigned mode) {
    if (auto made = platform::createDirectories(platform::parentPath(target), 0700); !made) return fail(made.error());
    return platform::File::create(target, mode, platform::File::Create::Exclusive);
}

Status fillReleaseFile(platform::File& file, Reader& data, std::uint64_t limit, const FileCopy& copy) {
    const Status copied = copyLimited(data, file, limit, copy);
    // The tree becomes a release: its files must be on the disk before the
    // record names it (see install).
    const Status closed = file.close(platform::Durability::Deferred);
    if (!copied) return copied;
    return closed;
}

Result<std::uint32_t> writeEntry(Reader& stream, const ZipEntry& entry, platform::File& file, const FileCopy& copy) {
    Crc32Reader summed(stream);
    Reader& data = entry.hasCheckedCrc() ? stream : summed;
    // Through size + 1, so the stream is asked once more past the declared
    // size and reports surplus, missing data or a bad checksum there.
    if (auto filled = fillReleaseFile(file, data, entry.uncompressedSize + 1, copy); !filled) {
        return fail(filled.error());
    }
    return entry.hasCheckedCrc() ? entry.crc32 : summed.value();
}

Status admitEntry(const ZipEntry& entry, std::uint64_t& total) {
    if (!isRegularFile(entry)) return fail("invalid ZIP path " + quote(entry.name));
    if (auto named = admitName(entry.name); !named) return named;
    if (entry.uncompressedSize > kMaxEntrySize) return fail("package exceeds install limit");
    total += entry.uncompressedSize;
    if (total > kMaxPackageSize) return fail("package exceeds install limit");
    return {};
}

Status unpack(std::string_view archivePath, std::string_view destination, const UnpackObserver& observer,
              std::stop_token stop, WrittenFiles* written, unsigned threads) {
    auto archive = ZipReader::open(archivePath);
    if (!archive) return fail(archive.error());
    const std::vector<ZipEntry>& entries = archive->entries();
    if (entries.size() > kMaxPackageEntries) return fail("too many files");
    const Admission admitted = admitEntries(entries);
    ProgressReport report(observer, declaredSizes(entries), std::move(stop));
    const TreeWork work{
        admitted.count,
        [&](std::size_t i) {
            return createReleaseFile(platform::joinPath({destination, entries[i].name}), entryFileMode(entries[i]));
        },
        [&](std::size_t i, platform::File& file, const FileCopy& copy) {
            return extractEntry(*archive, entries[i], file, copy);
        },
    };
    TreeOutcome outcome = writeTree(work, report, threads);
    if (written != nullptr) {
        for (std::size_t i = 0; i < outcome.crcs.size(); ++i) {
            written->push_back({entries[i].name, entries[i].uncompressedSize, outcome.crcs[i]});
        }
    }
    if (!outcome.status) return outcome.status;
    if (!admitted.refusal) return admitted.refusal;
    report.finished();
    return {};
}

}  // namespace ulmor::package
