// The launcher replacing its own file with a newer build that the signed
// manifest lists for its platform, then handing the start to that build.
//
// The manifest may list launcher/{version}/{platform}/{file name}. A
// launcher below the highest version listed for its platform downloads that
// build (resumably, into the release root's .partial folder), copies it
// beside its own file under a name the next start recognises as a leftover,
// asks it for its version, compares code signatures, and swaps it in. The
// run then releases its locks, and the caller runs the new launcher with the
// same command line and exits with its status: the new launcher does this
// start's update check. Whatever fails leaves the running launcher in place
// with one line on standard error; a self-update never stops play.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/ulmor-launcher/artifact_source.h"
#include "platform/code_signature.h"
#include "platform/fs.h"
#include "updater/manifest.h"

namespace ulmor::launcher {

// The launcher build the manifest lists for `platform` with the highest
// version above `ownVersion`, or nullptr. Paths of other forms, other
// platforms and versions that are no stable version text are not launchers.
[[nodiscard]] const updater::Artifact* newerLauncher(const updater::Manifest& manifest, std::string_view ownVersion,
                                                     std::string_view platform);

// Whether a new launcher's code signature may follow the running one's: an
// unsigned launcher takes any build; a signed one only a build whose
// signature the system trusts, by the same certificate.
[[nodiscard]] Status acceptSignature(const platform::CodeSignature& running, const platform::CodeSignature& next);

// How long a new launcher may take to print its version.
inline constexpr std::chrono::milliseconds kVersionProbeTimeout{20000};

// A new build beside the executable, open for writing.
struct StagedFile {
    std::string path;
    platform::File file;
};

class LauncherUpdate {
public:
    // `executable` is the running launcher's file, `ownVersion` its version.
    LauncherUpdate(std::string executable, std::string ownVersion);

    // Deletes what a swap left beside the executable: a staged build of a
    // run that ended early, the previous launcher renamed aside (Windows).
    // For a caller that holds the update lock, so that no other launcher of
    // this root is staging one. Failures are ignored (a file still running,
    // say): the next start tries again.
    void removeLeftovers() const;

    // With the verified manifest: when it lists a newer launcher for this
    // platform, downloads, checks and swaps it in, and returns true. On any
    // failure prints one line on standard error and returns false.
    bool replace(std::string_view releaseRoot, const updater::Manifest& manifest, const ArtifactSource& source);

    [[nodiscard]] bool replaced() const noexcept { return replaced_; }

    // Runs the launcher now in the executable's place with the arguments
    // after argument zero and returns its exit status.
    [[nodiscard]] Result<int> handOver(const std::vector<std::string>& args) const;

private:
    [[nodiscard]] Result<StagedFile> createStage() const;
    [[nodiscard]] static Status stage(std::string_view releaseRoot, const updater::Manifest& manifest,
                                      const updater::Artifact& build, const ArtifactSource& source, StagedFile& staged);
    [[nodiscard]] Status checkStaged(const std::string& staged, std::string_view version) const;
    [[nodiscard]] std::string sibling(std::string_view kind, std::uint32_t n) const;
    [[nodiscard]] bool isLeftover(std::string_view name) const;

    std::string executable_;
    std::string ownVersion_;
    std::string folder_;
    std::string stem_;       // the file name without its extension
    std::string extension_;  // ".exe" or ""
    bool replaced_ = false;
};

}  // namespace ulmor::launcher
