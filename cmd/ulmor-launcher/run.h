// One run of the launcher: release root, locks, record, update check,
// ready line, client start.
#pragma once

#include <string_view>

#include "base/error.h"
#include "cmd/ulmor-launcher/cdn_settings.h"
#include "cmd/ulmor-launcher/install_view.h"

namespace ulmor::launcher {

inline constexpr char kClientExecutable[] = "Ulmor.exe";

// `rootText` is the root option as given; `lockDirectory` is the "Ulmor"
// folder of the user cache directory when the root is the default one, else
// empty (then neither the installation lock nor the directory checks apply).
// Everything the run holds is released before it returns, in the order
// manifest body, update lock, installation lock. `view` shows an
// installation and is closed before the run prints its result. `repair`
// checks the installed release first and installs it again when a file is
// missing or changed (repair.h), naming each repaired file.
[[nodiscard]] Status run(std::string_view rootText, bool installOnly, std::string_view lockDirectory,
                         const CdnSettings& cdn, InstallView& view, bool repair = false);

}  // namespace ulmor::launcher
