/*
 * Compares an installed release with its file record and reports what was found. checkRelease
 * loads the record, runs each listed file but the settings through isIntact, and gathers the
 * failures in a RepairNeed. reportRepair turns that same RepairNeed into console lines, so the
 * caller has to keep it until the reinstallation is done.
 */
#include "cmd/ulmor-launcher/repair.h"

#include <memory>

#include "cmd/ulmor-launcher/release_files.h"
#include "package/client_package.h"
#include "package/crc32.h"
#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/fs.h"

namespace ulmor::launcher {

namespace {

constexpr std::size_t kReadChunk = std::size_t{1} << 20;

// A plain file of the recorded size whose bytes sum to the recorded CRC-32;
// links are not followed.
bool isIntact(const std::string& path, const package::WrittenFile& expected, char* buffer) {
    auto attributes = platform::linkAttributes(path);
    if (!attributes || attributes->link || attributes->directory) return false;
    auto file = platform::File::openRead(path);
    if (!file) return false;
    auto size = file->size();
    // The cheap size test spares reading a file that cannot match.
    if (!size || *size != expected.size) return false;
    platform::FileReader reader(*file);
    package::Crc32Reader summed(reader);
    std::uint64_t total = 0;
    for (;;) {
        auto n = summed.read(buffer, kReadChunk);
        if (!n) return false;
        if (*n == 0) break;
        total += *n;
    }
    // The bytes are counted as well, since the size was asked before the read and the file may
    // have changed length meanwhile.
    return total == expected.size && summed.value() == expected.crc32;
}

}  // namespace

RepairNeed checkRelease(std::string_view releaseRoot, const Installed& record) {
    RepairNeed need;
    if (record.Version.empty()) return need;
    const auto files = readReleaseFiles(releaseRoot, record);
    if (!files) {
        need.unknown = true;
        return need;
    }
    const std::string folder = platform::joinPath({releaseRoot, record.Version});
    // One buffer of 1 MiB serves every file; it can start uninitialised because the reads fill it
    // before its bytes are summed.
    const auto buffer = std::make_unique_for_overwrite<char[]>(kReadChunk);
    for (const auto& file : files->files) {
        // The player's settings, carried over from release to release.
        if (file.name == package::kSettingsFile) continue;
        if (!isIntact(platform::joinPath({folder, file.name}), file, buffer.get())) need.damaged.push_back(file.name);
    }
    return need;
}

void reportRepair(const RepairNeed& need, std::string_view version) {
    if (need.unknown) {
        platform::writeStdout("Reinstalled Ulmor " + std::string(version) + ": it had no record of its files\n");
    }
    for (const auto& name : need.damaged) platform::writeStdout("Repaired " + name + "\n");
}

}  // namespace ulmor::launcher
