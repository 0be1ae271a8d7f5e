#include "cmd/ulmor-launcher/entry.h"

#include <cstdint>
#include <optional>
#include <variant>

#include "base/case_fold.h"
#include "cmd/ulmor-launcher/failure_words.h"
#include "cmd/ulmor-launcher/locks.h"
#include "cmd/ulmor-launcher/options.h"
#include "cmd/ulmor-launcher/run.h"
#include "cmd/ulmor-launcher/self_update.h"
#include "cmd/ulmor-launcher/version_report.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/error_box.h"
#include "platform/fs.h"
#include "platform/own_executable.h"
#include "platform/progress_window.h"
#include "platform/system_error.h"
#include "updater/channel.h"

namespace ulmor::launcher {

namespace {

constexpr char kBoxCaption[] = "Ulmor Launcher";

// The default release root's folder in the cache's "Ulmor": a development
// build keeps its releases beside the stable ones, so that a tester can
// switch between the two builds and neither sees the other's newer release
// as a rollback.
std::string_view releasesFolder(const CdnSettings& cdn) {
    return cdn.channel == updater::kStableChannel ? "releases" : "releases-development";
}

// The lock directory when the root names the default release root (in any
// letter case, or relatively); empty otherwise, failures included.
std::string lockDirectoryFor(const std::string& rootText, const std::string& candidate, const CdnSettings& cdn) {
    const auto absolute = platform::absolutePath(rootText);
    if (absolute && equalFold(*absolute, platform::joinPath({candidate, releasesFolder(cdn)}))) return candidate;
    return {};
}

// What the player asked for in the box after a failed run.
enum class Next : std::uint8_t { Stop, Again, Repair };

// One run, and the player's view of its failure: the error on standard
// error, and a box unless the player already saw it (or chose it).
Next runOnce(const Options& options, const std::string& lockDirectory, const CdnSettings& cdn,
             LauncherUpdate* launcherUpdate, Status& result) {
    const auto view = makeInstallView(options.installOnly);
    result = run(options.root, options.installOnly, lockDirectory, cdn, *view, options.repair, launcherUpdate);
    if (result) return Next::Stop;
    platform::writeStderr(result.error().text() + "\n");
    // No box for what the player chose: a cancel, or an error already
    // shown in the progress window and closed there.
    const bool seen = view->failureShown() || result.error().is(ErrorKind::Cancelled);
    if (options.installOnly || seen) return Next::Stop;
    // A second click while the first launcher shows its window: that
    // window comes forward instead of a box about the busy installation.
    if (isHeldElsewhere(result.error()) && platform::ProgressWindow::bringForward()) return Next::Stop;
    // A client file gone (a virus scanner's quarantine, say): the box offers
    // to install the release again, once.
    if (!options.repair && platform::isNotFound(result.error())) {
        return platform::showRepairBox(kBoxCaption, boxText(result.error())) ? Next::Repair : Next::Stop;
    }
    const bool offerRetry = failureWords(result.error()).retryMayHelp;
    const auto answer = platform::showErrorBox(kBoxCaption, boxText(result.error()), offerRetry);
    return answer == platform::BoxAnswer::Retry ? Next::Again : Next::Stop;
}

// This start's self-update: none for a build without a version, or when
// the system cannot say where the running file is.
std::optional<LauncherUpdate> launcherUpdateFor(const CdnSettings& cdn) {
    if (cdn.launcherVersion.empty()) return std::nullopt;
    auto executable = platform::ownExecutable();
    if (!executable) return std::nullopt;
    return LauncherUpdate(*std::move(executable), std::string(cdn.launcherVersion));
}

}  // namespace

int entry(const std::vector<std::string>& args, const CdnSettings& cdn) {
    // Checked before the command line, so even -h needs a cache directory.
    const auto cacheDirectory = platform::userCacheDirectory();
    if (!cacheDirectory) {
        platform::writeStderr(cacheDirectory.error().text() + "\n");
        return 1;
    }
    const std::string defaultRoot = platform::joinPath({*cacheDirectory, "Ulmor", releasesFolder(cdn)});

    const ParseOutcome parsed = parseOptions(args, defaultRoot);
    if (const auto* help = std::get_if<HelpRequested>(&parsed)) {
        platform::writeStderr(help->usage);
        return 0;
    }
    if (const auto* failure = std::get_if<ParseFailure>(&parsed)) {
        platform::writeStderr(failure->message + "\n" + failure->usage);
        return 2;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.version) {
        platform::writeStdout(versionReport(cdn));
        return 0;
    }

    const std::string lockDirectory =
        lockDirectoryFor(options.root, platform::joinPath({*cacheDirectory, "Ulmor"}), cdn);
    Options current = options;
    Status result;
    std::optional<LauncherUpdate> launcherUpdate = launcherUpdateFor(cdn);
    for (Next next = Next::Again; next != Next::Stop;) {
        next = runOnce(current, lockDirectory, cdn, launcherUpdate ? &*launcherUpdate : nullptr, result);
        if (next == Next::Repair) current.repair = true;
        if (!launcherUpdate || !launcherUpdate->replaced()) continue;
        // The locks are free: the new launcher runs this start.
        auto status = launcherUpdate->handOver(args);
        if (status) return *status;
        // It is in place for the next start; this one goes on as it was.
        platform::writeStderr("The updated launcher did not start: " + status.error().text() + "\n");
        launcherUpdate.reset();
        next = Next::Again;
    }
    return result ? 0 : 1;
}

}  // namespace ulmor::launcher
