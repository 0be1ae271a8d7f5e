#include "cmd/ulmor-launcher/key_floor.h"

#include "platform/file_reader.h"
#include "platform/fs.h"
#include "platform/system_error.h"
#include "updater/bounded_read.h"
#include "updater/key_ratchet.h"

namespace ulmor::launcher {

namespace {

// "ulmor-stable-" and 9 digits and a line break, with room to spare.
constexpr std::int64_t kRecordByteLimit = 64;
constexpr char kTemporaryName[] = ".key-floor.tmp";
// The lowest floor a record can hold: a damaged one proves at least this.
constexpr std::uint32_t kLowestFloor = 2;

std::string recordPath(std::string_view releaseRoot) { return platform::joinPath({releaseRoot, kKeyFloorName}); }

Status writeKeyFloor(std::string_view releaseRoot, std::uint32_t number) {
    const std::string path = recordPath(releaseRoot);
    // A folder or link in the record's place is damage: it goes as itself,
    // never followed, so that the rename below can put the record there.
    if (auto attributes = platform::linkAttributes(path); attributes && (attributes->directory || attributes->link)) {
        if (auto removed = platform::removeAll(path); !removed) return removed;
    }
    const std::string temporary = platform::joinPath({releaseRoot, kTemporaryName});
    if (auto written = platform::replaceFile(temporary, encodeKeyFloor(number), 0600, platform::Durability::Flush);
        !written) {
        return written;
    }
    if (auto renamed = platform::renameRetrying(temporary, path); !renamed) return renamed;
    return platform::flushFolderEntries(releaseRoot);
}

}  // namespace

std::string encodeKeyFloor(std::uint32_t number) { return updater::keyIdOf(number) + "\n"; }

std::optional<std::uint32_t> decodeKeyFloor(std::string_view text) {
    if (!text.ends_with('\n')) return std::nullopt;
    const auto number = updater::keyNumber(text.substr(0, text.size() - 1));
    if (!number || *number < kLowestFloor) return std::nullopt;
    return number;
}

KeyFloor readKeyFloor(std::string_view releaseRoot) {
    const std::string path = recordPath(releaseRoot);
    const KeyFloor damaged{.number = kLowestFloor, .intact = false};
    auto attributes = platform::linkAttributes(path);
    if (!attributes) return platform::isNotFound(attributes.error()) ? KeyFloor{} : damaged;
    if (attributes->link || attributes->directory) return damaged;
    auto file = platform::File::openRegular(path);
    if (!file) return platform::isNotFound(file.error()) ? KeyFloor{} : damaged;
    platform::FileReader reader(*file);
    auto bytes = updater::ReadBounded(reader, kRecordByteLimit);
    if (!bytes) return damaged;
    const auto number = decodeKeyFloor(*bytes);
    if (!number) return damaged;
    return {.number = *number, .intact = true};
}

Status raiseKeyFloor(std::string_view releaseRoot, const KeyFloor& floor, std::string_view keyId) {
    const std::uint32_t raised = updater::raisedFloor(floor.number, keyId);
    if (raised < kLowestFloor || (floor.intact && raised == floor.number)) return {};
    auto written = writeKeyFloor(releaseRoot, raised);
    // A repair that fails loses nothing: the damaged record reads as the
    // same floor next run, and a run that failed on it every time would
    // lock the player out.
    if (!written && raised == floor.number) return {};
    return written;
}

}  // namespace ulmor::launcher
