#include "package/unpack.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "base/quote.h"
#include "package/crc32.h"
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
Status copyLimited(Reader& from, platform::File& to, std::uint64_t limit, std::span<char> buffer,
                   ProgressReport& report) {
    while (limit > 0) {
        if (report.stopped()) return fail(cancelledError());
        auto n = from.read(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit)));
        if (!n) return fail(n.error());
        if (*n == 0) return {};
        if (auto written = to.write({buffer.data(), *n}); !written) return written;
        report.written(*n);
        limit -= *n;
    }
    return {};
}

// The file's CRC-32 comes from the entry, which the stream checks it
// against; only an entry that gives none has it summed on the way.
Result<std::uint32_t> extractEntry(ZipReader& archive, const ZipEntry& entry, std::string_view destination,
                                   std::span<char> buffer, ProgressReport& report) {
    auto file = createReleaseFile(platform::joinPath({destination, entry.name}), entryFileMode(entry));
    if (!file) return fail(file.error());
    auto stream = archive.openEntry(entry);
    if (!stream) return fail(stream.error());
    Crc32Reader summed(**stream);
    Reader& data = entry.hasCheckedCrc() ? **stream : summed;
    // Through size + 1, so the stream is asked once more past the declared
    // size and reports surplus, missing data or a bad checksum there.
    if (auto filled = fillReleaseFile(*file, data, entry.uncompressedSize + 1, buffer, report); !filled) {
        return fail(filled.error());
    }
    return entry.hasCheckedCrc() ? entry.crc32 : summed.value();
}

std::vector<std::uint64_t> declaredSizes(const std::vector<ZipEntry>& entries) {
    std::vector<std::uint64_t> sizes;
    sizes.reserve(entries.size());
    for (const ZipEntry& entry : entries) sizes.push_back(entry.uncompressedSize);
    return sizes;
}

}  // namespace

ProgressReport::ProgressReport(const UnpackObserver& observer, const std::vector<std::uint64_t>& sizes,
                               std::stop_token stop)
    : observer_(observer), stop_(std::move(stop)) {
    progress_.entriesTotal = sizes.size();
    for (const std::uint64_t size : sizes) {
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - progress_.bytesTotal;
        progress_.bytesTotal += std::min(size, room);
    }
}

void ProgressReport::written(std::size_t bytes) {
    progress_.bytesWritten += bytes;
    tell(false);
}

void ProgressReport::entryDone() {
    ++progress_.entriesDone;
    tell(false);
}

void ProgressReport::tell(bool always) {
    if (!observer_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!always && now - last_ < kInterval) return;
    last_ = now;
    observer_(progress_);
}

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

Status fillReleaseFile(platform::File& file, Reader& data, std::uint64_t limit, std::span<char> buffer,
                       ProgressReport& report) {
    const Status copied = copyLimited(data, file, limit, buffer, report);
    // The tree becomes a release: its files must be on the disk before the
    // record names it (see install).
    const Status closed = file.close(platform::Durability::Deferred);
    if (!copied) return copied;
    return closed;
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
              std::stop_token stop, WrittenFiles* written) {
    auto archive = ZipReader::open(archivePath);
    if (!archive) return fail(archive.error());
    if (archive->entries().size() > kMaxPackageEntries) return fail("too many files");
    const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
    ProgressReport report(observer, declaredSizes(archive->entries()), std::move(stop));
    std::uint64_t total = 0;
    for (const ZipEntry& entry : archive->entries()) {
        if (auto admitted = admitEntry(entry, total); !admitted) return admitted;
        auto crc = extractEntry(*archive, entry, destination, {buffer.get(), kCopyBufferSize}, report);
        if (!crc) return fail(crc.error());
        if (written != nullptr) written->push_back({entry.name, entry.uncompressedSize, *crc});
        report.entryDone();
    }
    report.finished();
    return {};
}

}  // namespace ulmor::package
