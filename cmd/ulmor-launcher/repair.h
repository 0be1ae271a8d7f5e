// The repair of the active release (-repair): its files are checked against
// the record written when it was installed, and a release with a missing or
// changed file, or with no record to check against, is installed again, the
// same version from the CDN. An intact release needs nothing downloaded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/ulmor-launcher/active_record.h"

namespace ulmor::launcher {

struct RepairNeed {
    bool unknown = false;              // no record of the release's files to check against
    std::vector<std::string> damaged;  // names of missing or changed files, in record order

    [[nodiscard]] bool reinstall() const { return unknown || !damaged.empty(); }
};

// Reads every recorded file of the release `record` names (nothing when no
// release is installed); a file that is missing, a link, a folder, of another
// size or CRC-32, or unreadable is damaged. Dravon.ini is the player's and is
// never checked.
[[nodiscard]] RepairNeed checkRelease(std::string_view releaseRoot, const Installed& record);

// Once the same release is installed again: "Repaired NAME" for each damaged
// file, or the line for a release that had no record.
void reportRepair(const RepairNeed& need, std::string_view version);

}  // namespace ulmor::launcher
