#include "cmd/ulmor-launcher/entry.h"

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

namespace ulmor::launcher {

namespace {

constexpr char kBoxCaption[] = "Ulmor Launcher";

// The lock directory when the root names the default release root (in any
// letter case, or relatively); empty otherwise, failures included.
std::string lockDirectoryFor(const std::string& rootText, const std::string& candidate) {
    const auto absolute = platform::absolutePath(rootText);
    if (absolute && equalFold(*absolute, platform::joinPath({candidate, "releases"}))) return candidate;
    return {};
}

// One run, and the player's view of its failure: the error on standard
// error, and a box unless the player already saw it (or chose it).
// True when the player asks from the box for another run.
bool runOnce(const Options& options, const std::string& lockDirectory, const CdnSettings& cdn, Status& result) {
    const auto view = makeInstallView(options.installOnly);
    result = run(options.root, options.installOnly, lockDirectory, cdn, *view);
    if (result) return false;
    platform::writeStderr(result.error().text() + "\n");
    // No box for what the player chose: a cancel, or an error already
    // shown in the progress window and closed there.
    const bool seen = view->failureShown() || result.error().is(ErrorKind::Cancelled);
    if (options.installOnly || seen) return false;
    // A second click while the first launcher shows its window: that
    // window comes forward instead of a box about the busy installation.
    if (isHeldElsewhere(result.error()) && platform::ProgressWindow::bringForward()) return false;
    const bool offerRetry = failureWords(result.error()).retryMayHelp;
    return platform::showErrorBox(kBoxCaption, boxText(result.error()), offerRetry) == platform::BoxAnswer::Retry;
}

}  // namespace

int entry(const std::vector<std::string>& args, const CdnSettings& cdn) {
    // Checked before the command line, so even -h needs a cache directory.
    const auto cacheDirectory = platform::userCacheDirectory();
    if (!cacheDirectory) {
        platform::writeStderr(cacheDirectory.error().text() + "\n");
        return 1;
    }
    const std::string defaultRoot = platform::joinPath({*cacheDirectory, "Ulmor", "releases"});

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

    const std::string lockDirectory = lockDirectoryFor(options.root, platform::joinPath({*cacheDirectory, "Ulmor"}));
    Status result;
    while (runOnce(options, lockDirectory, cdn, result)) {}
    return result ? 0 : 1;
}

}  // namespace ulmor::launcher
