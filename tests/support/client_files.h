// The files of a client release that the launcher accepts: the required
// files and one beneath "pellix/vesk/". Written out here, not taken from the
// product's list, so a wrong list there shows in the tests.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "tests/support/test_dir.h"

namespace ulmor::testing {

inline constexpr std::array<std::string_view, 7> kClientFiles{
    "Ulmor.exe",     "Balvane.dll",       "PellixGame.dll",    "lineup.json",
    "pellix/ui.zip", "pellix/ui-big.zip", "pellix/vesk/.keep",
};

// Writes every client file but `leaveOut` into `folder` inside `dir`, each
// holding `folder:name`.
void writeClientFolder(const TestDir& dir, const std::string& folder, std::string_view leaveOut = {});

}  // namespace ulmor::testing
