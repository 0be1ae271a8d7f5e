// The step of a run between reading the active-release record and the
// ready line: fetch and verify the signed manifest, install what it names,
// or fall back to the recorded release when the CDN cannot be reached.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/stream.h"
#include "cmd/ulmor-launcher/active_record.h"
#include "cmd/ulmor-launcher/cdn_settings.h"
#include "cmd/ulmor-launcher/install.h"
#include "cmd/ulmor-launcher/install_view.h"

namespace ulmor::launcher {

class LauncherUpdate;

// On success `record` names the release that is active afterwards. The
// manifest's response body, once fetched, is handed to `manifestBody`, which
// the run releases first on its way out. `installOnly` keeps a CDN fault a
// failure even when the build starts the installed release on one. `view`
// shows an installation; when the player cancels one, the installed release
// (if any) is the one to start. With IfInstalled::Reinstall (a repair) the
// manifest's release is installed even when it is the installed one, and
// nothing falls back to the installed release: a repair needs the CDN.
// With `launcherUpdate`, a newer launcher the manifest lists replaces this
// one before anything is installed, and the check ends there: the new
// launcher does this start's check (launcherUpdate->replaced()).
[[nodiscard]] Status updateCheck(std::string_view releaseRoot, Installed& record, std::unique_ptr<Reader>& manifestBody,
                                 const CdnSettings& cdn, bool installOnly, InstallView& view,
                                 IfInstalled ifInstalled = IfInstalled::Keep, LauncherUpdate* launcherUpdate = nullptr);

}  // namespace ulmor::launcher
