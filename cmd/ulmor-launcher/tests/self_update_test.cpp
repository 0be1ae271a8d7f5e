/*
 * Tests the steps of a launcher replacing itself: picking a newer build from the manifest, judging
 * its code signature against the running one, clearing what earlier swaps left behind, and reading
 * the version another launcher reports. Each step is called by itself with made-up input, and no
 * launcher is downloaded or started. The version report is checked from both ends, as the text
 * versionReport writes and as reportedVersion reads it.
 */
#include "cmd/ulmor-launcher/self_update.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cmd/ulmor-launcher/version_report.h"
#include "platform/fs.h"
#include "tests/support/files.h"
#include "tests/support/manifest.h"
#include "tests/support/test_dir.h"

namespace ulmor::launcher {
namespace {

using testing::namesIn;
using testing::TestDir;

// Adds the paths to a valid manifest that has no launcher update of its own, as the check against
// "0.0.1" below shows. Size and digest are the same for each path, so the choice can rest on the
// path alone.
updater::Manifest listing(std::initializer_list<std::string_view> paths) {
    updater::Manifest manifest = testing::validManifest();
    for (const std::string_view path : paths) manifest.Artifacts.push_back({std::string(path), 1, testing::kDigest});
    return manifest;
}

TEST(SelfUpdate, TheHighestBuildAboveOurVersionForOurPlatformIsChosen) {
    // 1.10.0 must beat 1.9.0, which comparing as text would get wrong. The last four are higher
    // still or look so, but are out for linux-x64: one is for another platform, 01.20.0 has a
    // leading zero, 2.0 has two parts, and 7.0.0 has a file name with .exe.
    const updater::Manifest manifest = listing({
        "launcher/1.2.0/linux-x64/ulmor-launcher",
        "launcher/1.10.0/linux-x64/ulmor-launcher",
        "launcher/1.9.0/linux-x64/ulmor-launcher",
        "launcher/9.0.0/windows-x64/ulmor-launcher.exe",
        "launcher/01.20.0/linux-x64/ulmor-launcher",
        "launcher/2.0/linux-x64/ulmor-launcher",
        "launcher/7.0.0/linux-x64/ulmor-launcher.exe",
    });
    const std::pair<std::string_view, const char*> cases[] = {
        {"1.0.0", "launcher/1.10.0/linux-x64/ulmor-launcher"},
        {"1.9.9", "launcher/1.10.0/linux-x64/ulmor-launcher"},
        {"1.10.0", nullptr},  // the same version is no update
        {"2.0.0", nullptr},   // nor a lower one
        {"bad", nullptr},
    };
    for (const auto& [own, expected] : cases) {
        const updater::Artifact* chosen = newerLauncher(manifest, own, "linux-x64");
        if (expected == nullptr) {
            EXPECT_EQ(chosen, nullptr) << own;
        } else {
            ASSERT_NE(chosen, nullptr) << own;
            EXPECT_EQ(chosen->Path, expected) << own;
        }
    }
    EXPECT_EQ(newerLauncher(testing::validManifest(), "0.0.1", "linux-x64"), nullptr);
    EXPECT_EQ(newerLauncher(manifest, "1.0.0", "windows-x64")->Path, "launcher/9.0.0/windows-x64/ulmor-launcher.exe");
}

TEST(SelfUpdate, ASignedLauncherTakesOnlyATrustedBuildOfTheSameCertificate) {
    const platform::CodeSignature unsigned_{};
    const platform::CodeSignature ours{true, true, "our certificate"};
    // Differs from ours only in the second flag, so its refusal as the next launcher is due to
    // that flag and not to the signer.
    const platform::CodeSignature oursUntrusted{true, false, "our certificate"};
    const platform::CodeSignature theirs{true, true, "another certificate"};
    // The references point at the signatures above, which live until the test ends. A null error
    // means the pair is accepted.
    struct Case {
        const platform::CodeSignature& running;
        const platform::CodeSignature& next;
        const char* error;
    };
    // The running launcher sets the bar: an unsigned one accepts even a build signed by someone
    // else, while a signed one needs a valid signature by the same certificate.
    const Case cases[] = {
        {unsigned_, unsigned_, nullptr},
        {unsigned_, theirs, nullptr},
        {ours, ours, nullptr},
        // The running file's own trust is not the question: only who signed it.
        {oursUntrusted, ours, nullptr},
        {ours, unsigned_, "the new launcher carries no code signature"},
        {ours, oursUntrusted, "the new launcher's code signature is not valid"},
        {ours, theirs, "the new launcher is signed by another certificate"},
    };
    for (const Case& c : cases) {
        const Status accepted = acceptSignature(c.running, c.next);
        if (c.error == nullptr) {
            EXPECT_TRUE(accepted) << accepted.error().text();
        } else {
            ASSERT_FALSE(accepted) << c.error;
            EXPECT_EQ(accepted.error().text(), c.error);
        }
    }
}

TEST(SelfUpdate, OnlyTheSwapsOwnLeftoversAreRemoved) {
    for (const std::string extension : {".exe", ""}) {
        const TestDir dir;
        const std::string own = "ulmor-launcher" + extension;
        // Near misses of a leftover's name: no number, a letter after the digits, another word
        // than new or old, another program, and something after the extension. The launcher's own
        // file must stay as well.
        const std::vector<std::string> kept = {
            own,
            "ulmor-launcher.new-" + extension,
            "ulmor-launcher.new-12x" + extension,
            "ulmor-launcher.older-5" + extension,
            "other.new-1" + extension,
            "ulmor-launcher.new-7" + extension + ".txt",
        };
        for (const std::string& name : kept) dir.write(name, "x");
        // A folder of a leftover's name was not made by a swap.
        const std::string folder = "ulmor-launcher.old-9" + extension;
        ASSERT_TRUE(platform::createDirectory(dir / folder));
        dir.write("ulmor-launcher.new-123" + extension, "staged by a run that was killed");
        // The number is above 2^31 - 1, so a leftover must be recognised even if its number does
        // not fit a signed 32-bit integer.
        dir.write("ulmor-launcher.old-4000000000" + extension, "renamed aside");

        LauncherUpdate(dir / own, "1.0.0").removeLeftovers();
        std::vector<std::string> expected = kept;
        expected.push_back(folder);
        // The comparison is by order too, so the folder appended last has to be sorted in among
        // the files.
        std::ranges::sort(expected);
        EXPECT_EQ(namesIn(dir.path()), expected) << extension;
    }
}

TEST(VersionReport, ALauncherReadsTheVersionAnotherReports) {
    CdnSettings cdn;
    cdn.baseUrl = "https://cdn.ulmor.example/cdn/";
    cdn.launcherVersion = "1.4.2";
    cdn.trustKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";
    // The report gives the ids of the trusted keys but not the keys. The first key has no id in
    // the settings and is reported as ulmor-stable-1.
    cdn.nextTrustKeys = "ulmor-stable-2=AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    const std::string report = versionReport(cdn);
    EXPECT_EQ(report,
              "Ulmor Launcher 1.4.2\nCDN https://cdn.ulmor.example/cdn/\nChannel stable\nTrusted keys ulmor-stable-1 "
              "ulmor-stable-2\n");
    EXPECT_EQ(reportedVersion(report), "1.4.2");
    // A line may also end in CRLF, and the carriage return must not become part of the version.
    EXPECT_EQ(reportedVersion("Ulmor Launcher 2.0.0\r\nCDN x\r\n"), "2.0.0");
    // A first line without a line break is refused even if its text is right, and so is output
    // such as a complaint about an unknown flag.
    for (const std::string_view other :
         {"", "Ulmor Launcher 1.4.2", "flag provided but not defined: -version\n", "ulmor launcher 1.4.2\n"}) {
        EXPECT_EQ(reportedVersion(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace ulmor::launcher
