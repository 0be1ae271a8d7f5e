// One run of the launcher: release root, locks, record, update check,
// ready line, client start.
#pragma once

#include <string_view>

#include "base/error.h"
#include "cmd/ulmor-launcher/cdn_settings.h"
#include "cmd/ulmor-launcher/install_view.h"

namespace ulmor::launcher {

class LauncherUpdate;

inline constexpr char kClientExecutable[] = "Ulmor.exe";

// `rootText` is the root option as given; `lockDirectory` is the "Ulmor"
// folder of the user cache directory when the root is the default one, else
// empty (then neither the installation lock nor the directory checks apply).
// Everything the run holds is released before it returns, in the order
// manifest body, update lock, installation lock. `view` shows an
// installation and is closed before the run prints its result. `repair`
// checks the installed release first and installs it again when a file is
// missing or changed (repair.h), naming each repaired file. With
// `launcherUpdate` the run first removes what an earlier swap of the
// launcher's file left, and a newer launcher the manifest lists ends the run
// early, successfully and with nothing started, for the caller to hand the
// start to it (self_update.h).
[[nodiscard]] Status run(std::string_view rootText, bool installOnly, std::string_view lockDirectory,
                         const CdnSettings& cdn, InstallView& view, bool repair = false,
                         LauncherUpdate* launcherUpdate = nullptr);

}  // namespace ulmor::launcher
