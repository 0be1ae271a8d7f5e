/*
 * Turns the --launcher options into checked builds, each with its CDN path, size and SHA-256, and
 * picks which builds of the current manifest stay listed beside them. A build's version, platform
 * and first bytes are checked before the whole file is hashed, and the result is then compared
 * with what the CDN folder holds under the same path. The list launcherBuilds returns is what
 * keptLauncherBuilds takes as `given`, so it has to be made first.
 */
#include "tools/ulmor-publish/launcher_builds.h"

#include <algorithm>

#include "base/quote.h"
#include "package/version_number.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "tools/ulmor-publish/manifest_signing.h"
#include "updater/launcher_path.h"

namespace ulmor::publish {

namespace {

// What a program file of the platform starts with: a build for the other
// one (or no program at all) given by mistake is refused.
std::string_view programMagic(std::string_view platform) {
    // Any name but windows-x64 gets the ELF magic, so the name must have been checked before. The
    // literal is split because E is a hex digit: written in one piece, "\x7fE" would be read as a
    // single escape.
    return platform == "windows-x64" ? "MZ"
                                     : "\x7f"
                                       "ELF";
}

Status checkProgram(const std::string& file, std::string_view platform) {
    auto opened = platform::File::openRead(file);
    if (!opened) return fail(opened.error());
    const std::string_view magic = programMagic(platform);
    std::string head(magic.size(), '\0');
    auto n = opened->readAt(0, head.data(), head.size());
    if (!n) return fail(n.error());
    // A file shorter than the magic, such as an empty one, reads fewer bytes and is refused here
    // like a wrong magic.
    if (*n == magic.size() && head == magic) return {};
    return fail("the launcher " + quote(file) + " is no " + std::string(platform) + " program");
}

Result<LauncherBuild> describeBuild(const std::string& file, const std::string& version, const std::string& name) {
    if (auto number = package::versionNumber(version); !number) {
        return fail("--launcher-version " + quote(version) + ": " + number.error().text());
    }
    const updater::LauncherPlatform* platform = updater::findLauncherPlatform(name);
    if (platform == nullptr) {
        return fail("--launcher-platform " + quote(name) + " is none of windows-x64, linux-x64");
    }
    if (auto program = checkProgram(file, name); !program) return fail(program.error());
    // The path comes from the version and platform, not from the name of the given file; size and
    // hash come from the file.
    auto artifact = describeArtifact(updater::launcherPath(version, *platform), file);
    if (!artifact) return fail(artifact.error());
    return LauncherBuild{file, version, name, *std::move(artifact)};
}

// A build published under its path before must be the same bytes.
Status checkUnpublishedOrSame(const LauncherBuild& build, std::string_view cdn) {
    const std::string target = platform::joinPath({cdn, build.artifact.Path});
    if (!platform::lookup(target)) return {};
    auto existing = describeArtifact(build.artifact.Path, target);
    if (!existing) return fail(existing.error());
    // Both sides were described under the same path, so size and hash decide. Publishing the same
    // bytes again therefore passes.
    if (*existing == build.artifact) return {};
    return fail(quote(target) + " already holds another launcher build; publish it as a new launcher version");
}

}  // namespace

Result<std::vector<LauncherBuild>> launcherBuilds(const Options& options, std::string_view cdn) {
    const auto files = options.all("launcher");
    const auto versions = options.all("launcher-version");
    const auto platforms = options.all("launcher-platform");
    // The lists are paired by index, so with two files and one version the second file would have
    // none. With no --launcher at all the three counts are zero and the result is an empty list.
    if (versions.size() != files.size() || platforms.size() != files.size()) {
        return fail("each --launcher needs its own --launcher-version and --launcher-platform");
    }
    std::vector<LauncherBuild> builds;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto build = describeBuild(files[i], versions[i], platforms[i]);
        if (!build) return fail(build.error());
        const auto same = [&](const LauncherBuild& b) { return b.artifact.Path == build->artifact.Path; };
        // Two builds clash when version and platform give the same path, even if their bytes are
        // equal.
        if (std::ranges::any_of(builds, same)) {
            return fail("the launcher " + build->version + " for " + build->platform + " is given twice");
        }
        if (auto fresh = checkUnpublishedOrSame(*build, cdn); !fresh) return fail(fresh.error());
        builds.push_back(*std::move(build));
    }
    return builds;
}

std::vector<updater::Artifact> keptLauncherBuilds(const std::optional<CurrentManifest>& current, std::string_view cdn,
                                                  const std::vector<LauncherBuild>& given) {
    std::vector<updater::Artifact> kept;
    if (!current) return kept;
    for (const updater::Artifact& artifact : current->manifest.Artifacts) {
        if (!updater::parseLauncherPath(artifact.Path)) continue;
        const auto again = [&](const LauncherBuild& b) { return b.artifact.Path == artifact.Path; };
        // A build given again is listed from `given`; keeping it here too would list its path
        // twice.
        if (std::ranges::any_of(given, again)) continue;
        auto there = describeArtifact(artifact.Path, platform::joinPath({cdn, artifact.Path}));
        // A file that is gone or can't be read is dropped just like a changed one, with a message
        // instead of a failure.
        if (there && *there == artifact) {
            kept.push_back(artifact);
            platform::writeStdout("keeping " + artifact.Path + ", listed in stable.json\n");
        } else {
            platform::writeStdout("dropping " + artifact.Path +
                                  ": the CDN folder no longer holds the file stable.json lists\n");
        }
    }
    return kept;
}

}  // namespace ulmor::publish
