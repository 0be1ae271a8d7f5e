#include "cmd/ulmor-launcher/entry.h"

#include <cstdint>
#include <variant>

#include "base/case_fold.h"
#include "cmd/ulmor-launcher/failure_words.h"
#include "cmd/ulmor-launcher/locks.h"
#include "cmd/ulmor-launcher/options.h"
#include "cmd/ulmor-launcher/run.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/error_box.h"
#include "platform/fs.h"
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
Next runOnce(const Options& options, const std::string& lockDirectory, const CdnSettings& cdn, Status& result) {
    const auto view = makeInstallView(options.installOnly);
    result = run(options.root, options.installOnly, lockDirectory, cdn, *view, options.repair);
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

    const std::string lockDirectory =
        lockDirectoryFor(options.root, platform::joinPath({*cacheDirectory, "Ulmor"}), cdn);
    Options current = options;
    Status result;
    for (Next next = Next::Again; next != Next::Stop;) {
        next = runOnce(current, lockDirectory, cdn, result);
        if (next == Next::Repair) current.repair = true;
    }
    return result ? 0 : 1;
}

}  // namespace ulmor::launcher
