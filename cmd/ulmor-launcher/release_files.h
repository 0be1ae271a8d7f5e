// {root}/{version}.files: what each file of an installed release held when it
// was installed (its name, size and CRC-32), so that a repair can tell a
// damaged release from an intact one without asking the CDN. The launcher's
// own scratch state on the player's disk: written whole at install, read
// strictly and with a bound, never through a link; a record that cannot be
// read only means "not known", never a failed run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/ulmor-launcher/active_record.h"
#include "package/unpack.h"

namespace ulmor::launcher {

struct ReleaseFiles {
    Installed release;  // the version and its client package's SHA-256
    package::WrittenFiles files;

    bool operator==(const ReleaseFiles& other) const {
        return release.Version == other.release.Version && release.SHA256 == other.release.SHA256 &&
               files == other.files;
    }
};

// Far above what the largest allowed package needs (20000 names of at most
// 240 bytes, each with its size and CRC).
inline constexpr std::size_t kMaxReleaseFilesSize = std::size_t{8} << 20;

// "ulmor release files 1", then "VERSION SHA256", then one "SIZE CRC32 NAME"
// line per file (CRC-32 as 8 lower-case hexadecimal digits); every line ends
// with a line break.
[[nodiscard]] std::string encodeReleaseFiles(const ReleaseFiles& record);

// Exactly that form: a stable version, 64 lower-case hexadecimal digits, sizes
// in decimal without a leading zero and within a package's limits, names by
// the package's name rules and each once, at most a package's entry count.
// Failure: "invalid release file record".
[[nodiscard]] Result<ReleaseFiles> decodeReleaseFiles(std::string_view text);

// What follows the version in the record's name.
inline constexpr std::string_view kReleaseFilesSuffix = ".files";

// The record's path beside the release folder.
[[nodiscard]] std::string releaseFilesPath(std::string_view releaseRoot, std::string_view version);

// Writes the record into the stage directory, then renames it over
// {root}/{version}.files.
[[nodiscard]] Status writeReleaseFiles(std::string_view releaseRoot, std::string_view stageDirectory,
                                       const ReleaseFiles& record);

// The record of `release`, or nothing when none can be trusted: missing, a
// link or anything but a file, larger than kMaxReleaseFilesSize, unreadable,
// malformed, or written for another version or package.
[[nodiscard]] std::optional<ReleaseFiles> readReleaseFiles(std::string_view releaseRoot, const Installed& release);

}  // namespace ulmor::launcher
