// The active-release record "active.json" in the release root: which
// release is current, and the digest of the package it was installed from.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::launcher {

// Both texts empty: nothing installed.
struct Installed {
    std::string Version;
    std::string SHA256;
};

// The compact form: {"Version":"…","SHA256":"…"}, no white space, no line
// break at the end (90 bytes plus the version's length).
[[nodiscard]] std::string encodeRecord(const Installed& record);

// Decodes the content of "active.json" leniently (member names in any
// letter case, other members ignored, a later repeat wins); the Version must
// pass versionNumber, else "invalid stable version".
[[nodiscard]] Result<Installed> decodeRecord(std::string_view bytes);

// Reads {root}/active.json leniently (member names in any letter case,
// other members ignored, a later repeat wins). A missing file gives the
// empty record; a record that was read must have a Version that passes
// versionNumber, else "invalid stable version".
[[nodiscard]] Result<Installed> readRecord(std::string_view releaseRoot);

// Writes the record into the stage directory, flushed to the disk, then
// renames it over {root}/active.json in one step.
[[nodiscard]] Status writeRecord(std::string_view releaseRoot, std::string_view stageDirectory,
                                 const Installed& record);

}  // namespace ulmor::launcher
