/*
 * Runs install() against temporary roots and an in-memory CDN, and checks the whole result: the
 * error, the record, the requests made and the files left in the root. Most tests build a zip,
 * register it with manifestFor, which also writes its size and digest into a manifest, then call
 * install and compare snapshots. FakeCdn keeps its request list across calls, so tests that
 * install twice clear it or count both runs. The later tests update 1.0.0 to 1.1.0 by patch or
 * delta and compare the tree with one built from the full package. Tests that need a data junction
 * skip where none can be made.
 */
#include "cmd/ulmor-launcher/install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stop_token>

#include "cmd/ulmor-launcher/active_record.h"
#include "cmd/ulmor-launcher/partial_download.h"
#include "cmd/ulmor-launcher/release_files.h"
#include "crypto/sha256.h"
#include "package/client_package.h"
#include "package/patch_index.h"
#include "package/zip_reader.h"
#include "platform/fs.h"
#include "platform/system_error.h"
#include "tests/support/client_files.h"
#include "tests/support/files.h"
#include "tests/support/junction_skip.h"
#include "tests/support/test_dir.h"
#include "tests/support/zip_builder.h"

namespace ulmor::launcher {
namespace {

using package::kClientPackageLimit;
using testing::contents;
using testing::exists;
using testing::snapshot;
using testing::TestDir;
using testing::ZipBuilder;
using testing::ZipItem;

// Ends in a slash because artifact paths are appended to it as they stand: kBase plus
// "releases/1.4.0/client.zip" is the key under which FakeCdn finds a body.
constexpr char kBase[] = "https://cdn.test/cdn/";
using testing::kWineNoJunctions;

// A body held in memory that the reader owns.
class OwnedBody final : public Reader {
public:
    explicit OwnedBody(std::string bytes) : bytes_(std::move(bytes)), reader_(bytes_) {}
    Result<std::size_t> read(char* data, std::size_t size) override { return reader_.read(data, size); }

private:
    // Must stay declared before reader_: members are initialised in declaration order, and reader_
    // is constructed from bytes_, not from the constructor's argument, which has been moved from
    // by then.
    std::string bytes_;
    MemoryReader reader_;
};

// The CDN as install sees it: URLs to bodies, and the requests it got.
struct FakeCdn {
    // Keyed by full URL. A URL without an entry answers with a 404, which is how tests take a
    // package or patch off the CDN.
    std::map<std::string, std::string> bodies;
    std::vector<std::string> requests;

    // The returned fetch function holds a pointer to this FakeCdn, so the object must outlive
    // every source taken from it. Bodies changed after the call are still seen, since the map is
    // read at each request.
    ArtifactSource source() {
        return {kBase, [this](std::string_view url) -> Result<std::unique_ptr<Reader>> {
                    // Noted before the lookup, so a request that ends in a 404 counts too. The
                    // fallback tests rely on that to see a failed patch request in the list.
                    requests.emplace_back(url);
                    const auto found = bodies.find(std::string(url));
                    if (found == bodies.end()) return fail(Error("CDN HTTP 404", ErrorKind::Status));
                    // The body is copied into the reader, so the map keeps its own and can serve
                    // the same URL again to a later install.
                    return std::unique_ptr<Reader>(std::make_unique<OwnedBody>(found->second));
                }};
    }
};

// Events nobody listens to.
InstallEvents& quiet() {
    static InstallEvents events;
    return events;
}

// Dereferences the result without a check; a hashing failure is not something these tests handle.
std::string sha256(std::string_view bytes) { return *crypto::sha256Hex(bytes); }

// A client package with every file a release needs; `leaveOut` drops one,
// `extra` adds entries, and those in `executables` get the execute bits.
std::string clientZip(std::string_view leaveOut = {},
                      const std::vector<std::pair<std::string, std::string>>& extra = {},
                      const std::set<std::string>& executables = {"Ulmor.exe"}) {
    ZipBuilder zip;
    // Each file's content is its own name. That lets a test know what an intact file holds without
    // keeping the zip, as when the reinstall test expects "Balvane.dll" inside Balvane.dll.
    for (const std::string_view name : testing::kClientFiles) {
        if (name == leaveOut) continue;
        ZipItem item{std::string(name), std::string(name)};
        if (executables.contains(std::string(name))) item.attributes(testing::kUnixExecutable);
        zip.add(item);
    }
    // Dravon.ini is in every package with the content "packaged", so a test can tell the shipped
    // settings from "player settings" carried over. It follows the client files and comes before
    // the extras, and patchIndex lists the files in that same order.
    std::vector<std::pair<std::string, std::string>> more{{"Dravon.ini", "packaged"}};
    more.insert(more.end(), extra.begin(), extra.end());
    for (const auto& [name, data] : more) {
        ZipItem item(name, data);
        if (executables.contains(name)) item.attributes(testing::kUnixExecutable);
        zip.add(item);
    }
    return zip.build();
}

updater::Manifest manifestFor(const std::string& version, const std::string& zip, FakeCdn& cdn) {
    const std::string path = "releases/" + version + "/client.zip";
    // The CDN serves exactly what the manifest describes until a test replaces the body. Calling
    // this again for the same version overwrites the earlier body, since the path depends on the
    // version alone.
    cdn.bodies[kBase + path] = zip;
    updater::Manifest manifest;
    manifest.Version = version;
    // Size and digest are taken from the bytes given, so even a package with missing or broken
    // entries passes the download check and fails only later, when it is unpacked or finished.
    manifest.Artifacts.push_back({path, static_cast<std::int64_t>(zip.size()), sha256(zip)});
    return manifest;
}

bool hasStage(const std::string& root) {
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        // rfind with position 0 can match only at the start, so this is a prefix test. It accepts
        // any name beginning with ".stage-", whatever follows.
        if (entry.path().filename().string().rfind(".stage-", 0) == 0) return true;
    }
    return false;
}

// What a failed installation leaves in the root, the shared data folder
// (made before the junction) aside.
std::map<std::string, std::string> leftAfterAFailure(const TestDir& root, const std::string& zip) {
    auto left = snapshot(root.path());
    left.erase("data");
    const std::string name = ".partial/" + sha256(zip);
    // The record's content is replaced by a marker because the tests care only that it exists. The
    // contains check comes first since operator[] would otherwise add the missing name to the map.
    if (left.contains(name + ".json")) left[name + ".json"] = "(record)";
    // The marker is set only if the kept bytes equal the package. A truncated or altered download
    // keeps its raw content here and so fails the comparison with keptDownloadOf.
    if (left.contains(name) && left[name] == zip) left[name] = "(the package)";
    return left;
}

// The download of `zip` kept for the next attempt, as leftAfterAFailure shows it.
std::map<std::string, std::string> keptDownloadOf(const std::string& zip) {
    // Kept downloads are named by the package's digest, not its version, so the expected names
    // follow from the zip alone.
    const std::string name = ".partial/" + sha256(zip);
    return {{".partial", "<dir>"}, {name, "(the package)"}, {name + ".json", "(record)"}};
}

// A full install ends at the junction under Wine; such tests stop there.
#define INSTALL_OR_SKIP(status) ASSERT_OK_OR_SKIP_WITHOUT_JUNCTIONS(status)

TEST(Install, FreshInstallLaysOutTheWholeRelease) {
    TestDir root;
    FakeCdn cdn;
    const std::string zip = clientZip();
    const auto manifest = manifestFor("1.4.0", zip, cdn);
    Installed record;
    // The record is an in-out argument: empty here, which means nothing is installed, and filled
    // with the new release on success. The checks below compare it with what was written to disk
    // as well.
    INSTALL_OR_SKIP(install(root.path(), record, manifest, cdn.source(), quiet()));

    EXPECT_EQ(record.Version, "1.4.0");
    EXPECT_EQ(record.SHA256, sha256(zip));
    EXPECT_EQ(cdn.requests, std::vector<std::string>{std::string(kBase) + "releases/1.4.0/client.zip"});
    EXPECT_EQ(contents(root / "active.json").size(), 95u);
    EXPECT_EQ(readRecord(root.path())->Version, "1.4.0");
    for (const char* name : {"Ulmor.exe", "pellix/ui-big.zip", "pellix/vesk/vesk.key", "pellix/vesk/vesk.crt"}) {
        EXPECT_TRUE(exists(root / (std::string("1.4.0/") + name))) << name;
    }
    EXPECT_EQ(contents(root / "1.4.0/Dravon.ini"), "packaged");  // nothing installed to carry over from
    // Being a link is not enough, so the next lines write through the release's data path and read
    // the file back from the root's own data folder, which shows where the link leads.
    EXPECT_TRUE(platform::linkAttributes(root / "1.4.0/data")->link);
    ASSERT_TRUE(platform::writeFile(root / "1.4.0/data/save.txt", "s", 0600));
    EXPECT_EQ(contents(root / "data/save.txt"), "s");
    EXPECT_FALSE(hasStage(root.path()));
}

TEST(Install, RulesOnTheManifestComeBeforeAnyRequest) {
    struct Case {
        std::string version;
        std::string path;  // of the one artifact
        std::int64_t size;
        Installed installed;
        std::string error;
    };
    const std::string digest = sha256("x");
    // Each row breaks one rule. Versions are compared by number: 1.9.0 over an installed 1.10.0 is
    // a rollback because 9 is less than 10, though as text "1.9.0" would sort higher. The same
    // version with another digest is a conflict, and a malformed installed version such as "1.4"
    // is refused as well. The artifact name is matched with its case, so Client.zip counts as
    // missing.
    const Case cases[] = {
        {"1.2.0-rc.1", "releases/1.2.0-rc.1/client.zip", 1, {}, "invalid stable version"},
        {"01.2.0", "releases/01.2.0/client.zip", 1, {}, "invalid stable version"},
        {"1.4.0", "releases/1.4.0/Client.zip", 1, {}, "missing or oversized client package"},
        {"1.4.0", "releases/1.4.0/client.zip", kClientPackageLimit + 1, {}, "missing or oversized client package"},
        {"1.9.0", "releases/1.9.0/client.zip", 1, {"1.10.0", digest}, "release rollback or version conflict"},
        {"1.4.0", "releases/1.4.0/client.zip", 1, {"1.4.0", sha256("y")}, "release rollback or version conflict"},
        {"1.4.0", "releases/1.4.0/client.zip", 1, {"1.4", digest}, "invalid stable version"},
    };
    for (const auto& c : cases) {
        TestDir root;
        FakeCdn cdn;
        updater::Manifest manifest;
        manifest.Version = c.version;
        manifest.Artifacts.push_back({c.path, c.size, digest});
        // install takes the record by reference and may change it, so the case's own copy stays
        // aside for the comparison after the failure.
        Installed record = c.installed;
        const Status status = install(root.path(), record, manifest, cdn.source(), quiet());
        ASSERT_FALSE(status) << c.version << " " << c.path;
        EXPECT_EQ(status.error().text(), c.error) << c.version << " " << c.path;
        EXPECT_EQ(record.Version, c.installed.Version);
        EXPECT_EQ(record.SHA256, c.installed.SHA256);
        EXPECT_TRUE(cdn.requests.empty()) << c.error;
        // An empty snapshot shows that the refusal comes before any folder is made in the root,
        // stage and download folders included.
        EXPECT_TRUE(snapshot(root.path()).empty()) << c.error;
    }
}

TEST(Install, TheLargestPackageIsAcceptedByTheSizeRule) {
    TestDir root;
    FakeCdn cdn;
    auto manifest = manifestFor("1.4.0", "tiny", cdn);
    // Only the listed size is raised to the limit; the body stays the four bytes of "tiny". The
    // size rule therefore passes, one request is made, and the mismatch shows up afterwards. One
    // byte more is refused without a request in the test above.
    manifest.Artifacts[0].Size = kClientPackageLimit;
    Installed record;
    const Status status = install(root.path(), record, manifest, cdn.source(), quiet());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "artifact size or SHA-256 mismatch");  // got as far as the download
    EXPECT_EQ(cdn.requests.size(), 1u);
}

TEST(Install, AlreadyInstalledOnlyLooksForTheExecutable) {
    TestDir root;
    FakeCdn cdn;
    const auto manifest = manifestFor("1.4.0", clientZip(), cdn);
    // Both version and digest equal the manifest's, which is what makes install treat the release
    // as already present. With another digest the same version would be a conflict.
    const Installed current{"1.4.0", manifest.Artifacts[0].SHA256};
    ASSERT_TRUE(platform::createDirectories(root / "1.4.0"));
    // An empty file is enough, which shows that this path checks that the executable exists and
    // not what it contains.
    ASSERT_TRUE(platform::writeFile(root / "1.4.0/Ulmor.exe", "", 0600));
    Installed record = current;
    EXPECT_TRUE(install(root.path(), record, manifest, cdn.source(), quiet()));
    EXPECT_EQ(record.Version, "1.4.0");

    // With the executable gone the same call fails as not found and names the path. It does not
    // download the release again: the request list stays empty, and restoring files takes
    // IfInstalled::Reinstall.
    ASSERT_TRUE(platform::removeAll(root / "1.4.0/Ulmor.exe"));
    const Status missing = install(root.path(), record, manifest, cdn.source(), quiet());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(platform::isNotFound(missing.error()));
    EXPECT_NE(missing.error().text().find(root / "1.4.0/Ulmor.exe"), std::string::npos);
    EXPECT_TRUE(cdn.requests.empty());
    // This path does not write the record, neither on success nor on failure; the test never
    // created one, so its absence shows that.
    EXPECT_FALSE(exists(root / "active.json"));
}

TEST(Install, ABadDownloadLeavesTheRootAsItWas) {
    const std::string zip = clientZip();
    std::string changed = zip;
    // Flipping one bit keeps the length, so the size check passes and only the digest can reveal
    // the change.
    changed[changed.size() / 2] ^= 1;
    const std::pair<const char*, std::string> bodies[] = {
        {"one byte short", zip.substr(0, zip.size() - 1)},
        {"one byte long", zip + "x"},
        {"one byte changed", changed},
        // Unpacked while it arrives, as any package is: nothing of it stays.
        {"another package, with a planted file", clientZip({}, {{"pellix/planted.dll", "evil"}})},
    };
    for (const auto& [what, body] : bodies) {
        TestDir root;
        FakeCdn cdn;
        const auto manifest = manifestFor("1.4.0", zip, cdn);
        // manifestFor registered a single body, so the first entry is the package. It is replaced
        // after the manifest was made, so size and digest still describe the right zip.
        cdn.bodies.begin()->second = body;
        Installed record;
        const Status status = install(root.path(), record, manifest, cdn.source(), quiet());
        ASSERT_FALSE(status) << what;
        EXPECT_EQ(status.error().text(), "artifact size or SHA-256 mismatch") << what;
        // Unlike a failure after a good download, a mismatch keeps nothing, not even the .partial
        // folder, so the wrong bytes cannot be taken up by the next attempt.
        EXPECT_TRUE(snapshot(root.path()).empty()) << what;
    }
}

// The events as one line each, in order, runs of the same collapsed.
struct EventLog final : InstallEvents {
    std::vector<std::string> lines;
    // Progress can be reported any number of times, depending on how the bytes arrive. Dropping a
    // line equal to the last makes the log independent of that: downloading, downloading,
    // downloaded becomes two lines. Equal lines that are not adjacent are both kept.
    void note(std::string line) {
        if (lines.empty() || lines.back() != line) lines.push_back(std::move(line));
    }
    void downloadStarted(std::string_view version, std::uint64_t total) override {
        note("started " + std::string(version) + " " + std::to_string(total));
    }
    void downloadProgress(const DownloadProgress& p) override {
        note(p.done == p.total ? "downloaded" : "downloading");
    }
    void unpackProgress(const package::UnpackProgress& p) override {
        note(p.entriesDone == p.entriesTotal ? "unpacked" : "unpacking");
    }
    void finishing() override { note("finishing"); }
};

TEST(Install, ReportsEachStageToItsEvents) {
    TestDir root;
    FakeCdn cdn;
    const std::string zip = clientZip();
    Installed record;
    EventLog events;
    INSTALL_OR_SKIP(install(root.path(), record, manifestFor("1.4.0", zip, cdn), cdn.source(), events));
    // Guards the indexing from the end below: with fewer than three lines, size() - 3 would wrap
    // around to a huge index. The fourth line is the start message checked separately.
    ASSERT_GE(events.lines.size(), 4U);
    EXPECT_EQ(events.lines.front(), "started 1.4.0 " + std::to_string(zip.size()));
    // The tail is fixed while the middle is not: a small package may or may not give a
    // "downloading" line first. Counting from the end also shows that no "unpacking" line follows
    // the completed download here, because the last three must be adjacent.
    EXPECT_EQ(events.lines[events.lines.size() - 3], "downloaded");
    EXPECT_EQ(events.lines[events.lines.size() - 2], "unpacked");
    EXPECT_EQ(events.lines.back(), "finishing");
}

TEST(Install, AStopRequestEndsItAsCancelledAndLeavesNoStage) {
    TestDir root;
    FakeCdn cdn;
    Installed record;
    std::stop_source stop;
    // Requested before install is called, so the token is already stopped when the work begins.
    // The error must carry the Cancelled kind, and the record must stay empty.
    stop.request_stop();
    const Status status =
        install(root.path(), record, manifestFor("1.4.0", clientZip(), cdn), cdn.source(), quiet(), stop.get_token());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind(), ErrorKind::Cancelled);
    EXPECT_TRUE(record.Version.empty());
    EXPECT_FALSE(hasStage(root.path()));
}

TEST(Install, TheCdnsErrorPassesUnchanged) {
    TestDir root;
    FakeCdn cdn;
    auto manifest = manifestFor("1.4.0", clientZip(), cdn);
    // Clearing the bodies after the manifest was made leaves a valid manifest whose package
    // answers 404. Both text and kind are checked, since failureWords chooses its sentence for an
    // answer from the server by the Status kind.
    cdn.bodies.clear();
    Installed record;
    const Status status = install(root.path(), record, manifest, cdn.source(), quiet());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "CDN HTTP 404");
    EXPECT_EQ(status.error().kind(), ErrorKind::Status);
    EXPECT_TRUE(snapshot(root.path()).empty());
}

TEST(Install, AnIncompletePackageIsRefused) {
    struct Case {
        const char* what;
        std::string zip;
        std::string missingPath;  // inside the stage's runtime folder, "" when another error is expected
    };
    // The manifests are made from these same zips, so each download succeeds and the fault shows
    // later. Leaving out pellix/vesk/.keep takes away the folder itself, so the error names
    // vesk.key, a file placed there by the launcher. The entry called data occupies the name the
    // junction needs, hence an already-exists error instead of a not-found one.
    const Case cases[] = {
        {"no pellix/ui-big.zip", clientZip("pellix/ui-big.zip"), "pellix/ui-big.zip"},
        {"no Ulmor.exe", clientZip("Ulmor.exe"), "Ulmor.exe"},
        {"nothing under pellix/vesk", clientZip("pellix/vesk/.keep"), "pellix/vesk/vesk.key"},
        {"a top-level data entry", clientZip({}, {{"data", "mine"}}), ""},
    };
    for (const auto& c : cases) {
        TestDir root;
        FakeCdn cdn;
        const auto manifest = manifestFor("1.4.0", c.zip, cdn);
        Installed record;
        const Status status = install(root.path(), record, manifest, cdn.source(), quiet());
        ASSERT_FALSE(status) << c.what;
        if (c.missingPath.empty()) {
            EXPECT_TRUE(platform::isAlreadyExists(status.error())) << c.what << ": " << status.error().text();
        } else {
            EXPECT_TRUE(platform::isNotFound(status.error())) << c.what << ": " << status.error().text();
            // joinPath puts in the platform's separator, so the search matches the path as the
            // error prints it on each system.
            const std::string tail = platform::joinPath({"runtime", c.missingPath});
            EXPECT_NE(status.error().text().find(tail), std::string::npos) << status.error().text();
        }
        EXPECT_TRUE(record.Version.empty());
        // The shared data folder is made before the junction, and the
        // download is kept for the next attempt; nothing else stays.
        EXPECT_EQ(leftAfterAFailure(root, c.zip), keptDownloadOf(c.zip)) << c.what;
    }
}

// Written on several threads, a package with two bad entries fails on the
// first in order, however late that one's fault shows, and leaves what a
// failure always leaves.
TEST(Install, OfTwoBadEntriesTheFirstIsReportedAndTheStageGoes) {
    ZipBuilder zip;
    for (const std::string_view name : testing::kClientFiles) zip.add(ZipItem(std::string(name), std::string(name)));
    // 4 << 20 is 4,194,304 bytes, and the entry declares 4,194,305. The missing byte shows only
    // once the whole entry has been read, long after a one-byte entry with a wrong CRC can fail on
    // another thread.
    const std::string slow(std::size_t{4} << 20, 's');
    zip.add(ZipItem("pellix/short.bin", slow).declaring(slow.size() + 1));
    for (int i = 0; i < 20; ++i) zip.add(ZipItem("pellix/filler" + std::to_string(i), "filler"));
    // This fault is quick to find but comes later in the package. If the first failure in time
    // were reported, the error would be about the CRC and not "unexpected EOF".
    zip.add(ZipItem("pellix/wrong-crc.bin", "x").withCrc(1));
    const std::string bytes = zip.build();
    TestDir root;
    FakeCdn cdn;
    const auto manifest = manifestFor("1.4.0", bytes, cdn);
    Installed record;
    const Status status = install(root.path(), record, manifest, cdn.source(), quiet());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "unexpected EOF");
    EXPECT_TRUE(record.Version.empty());
    // The faults lie inside the entries while the zip as a whole matches the manifest, so the
    // download counts as good and is kept.
    EXPECT_EQ(leftAfterAFailure(root, bytes), keptDownloadOf(bytes));
}

TEST(Install, AnInstallationStoppedAfterItsDownloadNeedsNoSecondOne) {
    struct Stopper final : InstallEvents {
        // The source lives in the events object and its token is passed to the same install call,
        // so the first unpacking report cancels the very installation that sent it.
        std::stop_source stop;
        void unpackProgress(const package::UnpackProgress&) override { stop.request_stop(); }
    };
    struct Blocker final : InstallEvents {
        const TestDir* root = nullptr;
        // A file where the shared data folder belongs fails the junction step.
        void finishing() override { root->write("data", "in the way"); }
    };
    const std::string zip = clientZip();
    // The two ways to stop after a complete download: a cancel while unpacking and an error at the
    // last step. Both must leave the same files behind and let the second run start from them.
    for (const bool cancelled : {true, false}) {
        const char* what = cancelled ? "cancelled while unpacking" : "failed while finishing";
        TestDir root;
        FakeCdn cdn;
        const auto manifest = manifestFor("1.4.0", zip, cdn);
        Installed record;
        Stopper stopper;
        Blocker blocker;
        blocker.root = &root;
        const Status first =
            cancelled ? install(root.path(), record, manifest, cdn.source(), stopper, stopper.stop.get_token())
                      : install(root.path(), record, manifest, cdn.source(), blocker);
        ASSERT_FALSE(first) << what;
        // One check for both rounds: the cancelled one must end with the Cancelled kind, and the
        // blocked one must end with any other.
        EXPECT_EQ(first.error().is(ErrorKind::Cancelled), cancelled) << what << ": " << first.error().text();
        EXPECT_FALSE(hasStage(root.path())) << what;
        if (!cancelled) {
            // Blocker put a file at this name. Without removing it the second run would fail at
            // the junction again. leftAfterAFailure ignores the name, so this is for the retry and
            // not for the comparison.
            ASSERT_TRUE(platform::removeAll(root / "data"));
        }
        EXPECT_EQ(leftAfterAFailure(root, zip), keptDownloadOf(zip)) << what;

        INSTALL_OR_SKIP(install(root.path(), record, manifest, cdn.source(), quiet()));
        // The list is not cleared between the runs, so a total of one means that the second run
        // took the package from .partial without a request.
        EXPECT_EQ(cdn.requests.size(), 1U) << what << ": the package was downloaded again";
        EXPECT_EQ(record.Version, "1.4.0") << what;
        EXPECT_FALSE(exists(root / ".partial")) << what << ": kept after its release was recorded";
    }
}

TEST(Install, AnUpdateCarriesTheSettingsOverAndKeepsTheOldRelease) {
    TestDir root;
    FakeCdn cdn;
    Installed record;
    INSTALL_OR_SKIP(install(root.path(), record, manifestFor("1.0.0", clientZip(), cdn), cdn.source(), quiet()));
    ASSERT_TRUE(platform::writeFile(root / "1.0.0/Dravon.ini", "player settings", 0600));
    ASSERT_TRUE(platform::writeFile(root / "data/save.txt", "progress", 0600));
    // Read before the update, to show further down that the new release gets a key of its own and
    // not a copy of this one.
    const std::string oldKey = contents(root / "1.0.0/pellix/vesk/vesk.key");

    // Passes the record the first install filled in. It names the release whose settings are
    // carried over, so the order of these calls matters.
    ASSERT_TRUE(install(root.path(), record, manifestFor("1.1.0", clientZip(), cdn), cdn.source(), quiet()));
    EXPECT_EQ(record.Version, "1.1.0");
    EXPECT_EQ(contents(root / "1.1.0/Dravon.ini"), "player settings");
    EXPECT_EQ(contents(root / "1.0.0/Dravon.ini"), "player settings");
    // Nothing is copied for this file: both releases link to the one data folder in the root, so a
    // save made through either shows in both.
    EXPECT_EQ(contents(root / "1.1.0/data/save.txt"), "progress");
    EXPECT_NE(contents(root / "1.1.0/pellix/vesk/vesk.key"), oldKey);

    // Without a settings file in the installed release nothing is carried.
    ASSERT_TRUE(platform::removeAll(root / "1.1.0/Dravon.ini"));
    ASSERT_TRUE(install(root.path(), record, manifestFor("1.2.0", clientZip(), cdn), cdn.source(), quiet()));
    // 1.0.0 still holds the player's settings at this point, so this also shows that only the
    // recorded release, 1.1.0, is looked at and not older folders.
    EXPECT_EQ(contents(root / "1.2.0/Dravon.ini"), "packaged");
}

#ifndef _WIN32
TEST(Install, FilesTheLauncherWritesGetItsModeNotThePackages) {
    // The package marks its settings, key and certificate as executable, so an install that
    // applied the package's modes to the files it writes itself would show up as something other
    // than 0600 below.
    const std::set<std::string> executables = {"Ulmor.exe", "Dravon.ini", "pellix/vesk/vesk.key",
                                               "pellix/vesk/vesk.crt"};
    const std::string zip = clientZip({}, {{"pellix/vesk/vesk.key", "k"}, {"pellix/vesk/vesk.crt", "c"}}, executables);
    TestDir root;
    FakeCdn cdn;
    Installed record;
    // Two installs are needed for Dravon.ini. In 1.0.0 it comes from the package; in 1.1.0 it is
    // carried over by the launcher, and that copy is the one checked.
    ASSERT_TRUE(install(root.path(), record, manifestFor("1.0.0", zip, cdn), cdn.source(), quiet()));
    ASSERT_TRUE(
        install(root.path(), record, manifestFor("1.1.0", zip, cdn), cdn.source(), quiet()));  // carries Dravon.ini
    namespace fs = std::filesystem;
    for (const char* name : {"pellix/vesk/vesk.key", "pellix/vesk/vesk.crt", "Dravon.ini"}) {
        EXPECT_EQ(static_cast<unsigned>(fs::status(root / (std::string("1.1.0/") + name)).permissions()), 0600u)
            << name;
    }
    // The executable comes from the package and keeps its execute bit, but for the owner alone:
    // 0700.
    EXPECT_EQ(static_cast<unsigned>(fs::status(root / "1.1.0/Ulmor.exe").permissions()), 0700u);
}
#endif

TEST(Install, ALeftoverReleaseFolderIsReplacedAndItsLinkLeftAlone) {
    TestDir root;
    FakeCdn cdn;
    Installed record;
    INSTALL_OR_SKIP(install(root.path(), record, manifestFor("1.0.0", clientZip(), cdn), cdn.source(), quiet()));
    ASSERT_TRUE(platform::writeFile(root / "data/save.txt", "progress", 0600));
    // A folder of the next version left by an interrupted run, with its own data link.
    ASSERT_TRUE(platform::rename(root / "1.0.0", root / "1.1.0"));
    // The record still names 1.0.0 as installed, so its folder must exist after the rename. It is
    // empty, which means there are no settings to carry over.
    ASSERT_TRUE(platform::createDirectories(root / "1.0.0"));
    ASSERT_TRUE(platform::writeFile(root / "1.1.0/stale.txt", "old", 0600));

    ASSERT_TRUE(install(root.path(), record, manifestFor("1.1.0", clientZip(), cdn), cdn.source(), quiet()));
    EXPECT_FALSE(exists(root / "1.1.0/stale.txt"));
    EXPECT_TRUE(exists(root / "1.1.0/Ulmor.exe"));
    EXPECT_EQ(contents(root / "data/save.txt"), "progress");  // deleting the orphan left the shared folder alone
    EXPECT_FALSE(hasStage(root.path()));
}

TEST(Install, WhereJunctionsCannotBeMadeTheRootStaysAsItWas) {
    TestDir root;
    FakeCdn cdn;
    Installed record;
    const std::string zip = clientZip();
    const Status status = install(root.path(), record, manifestFor("1.0.0", zip, cdn), cdn.source(), quiet());
    // The reverse of INSTALL_OR_SKIP: this test has something to check only where the install
    // fails at the junction, and skips everywhere else.
    if (status) GTEST_SKIP() << "this system makes junctions; the full installation is tested elsewhere";
    EXPECT_EQ(status.error().systemCode(), kWineNoJunctions) << status.error().text();
    EXPECT_TRUE(record.Version.empty());
    // By the time the junction fails the package has been downloaded and matched, so it stays for
    // a later attempt; the stage and the release folder do not.
    EXPECT_EQ(leftAfterAFailure(root, zip), keptDownloadOf(zip));
}

TEST(Install, LeftoverStagesGoAndNothingElse) {
    // The names probe the rule for a stage: the prefix followed by digits and nothing else.
    // .stage-12 and .stage-4294967295, the largest 32-bit number, must go. A bare .stage- and
    // .stage-1a must stay, as must the release and data folders.
    TestDir root;
    for (const char* folder :
         {".stage-12/runtime/pellix", ".stage-4294967295", ".stage-", ".stage-1a", "1.0.0", "data"}) {
        ASSERT_TRUE(platform::createDirectories(root / folder));
    }
    ASSERT_TRUE(platform::writeFile(root / ".stage-12/package.zip", "zip", 0600));
    // Windows refuses to delete a read-only file until that attribute is cleared, so removal has
    // to cope with it.
    ASSERT_TRUE(platform::writeFile(root / ".stage-12/runtime/Ulmor.exe", "client", 0400));  // read-only
    ASSERT_TRUE(platform::writeFile(root / "1.0.0/Ulmor.exe", "client", 0700));
    ASSERT_TRUE(platform::writeFile(root / "data/keep", "user data", 0600));
    ASSERT_TRUE(platform::writeFile(root / ".stage-7", "a file by that name", 0600));
    // A stage that is a link to the shared data goes as a link, where the
    // system lets the test make one.
    std::error_code noLink;
    // The error_code overload keeps a refusal from throwing. Where no link was made, the expected
    // list simply has no .stage-9 entry to erase and the rest of the test still holds.
    std::filesystem::create_directory_symlink(root / "data", root / ".stage-9", noLink);
    // Taken after the whole setup and then reduced, so whatever is not named in the filter must
    // survive unchanged, contents included.
    std::map<std::string, std::string> expected = snapshot(root.path());
    std::erase_if(expected, [](const auto& entry) {
        // Prefixes are used because the snapshot lists a folder's children under its name, such as
        // .stage-12/package.zip. They do not catch .stage-1a or .stage-, which have to remain.
        return entry.first.starts_with(".stage-12") || entry.first.starts_with(".stage-4294967295") ||
               entry.first.starts_with(".stage-7") || entry.first.starts_with(".stage-9");
    });

    removeLeftoverStages(root.path());
    // data/keep is part of the expected list, so following the .stage-9 link and deleting what it
    // points to would fail here.
    EXPECT_EQ(snapshot(root.path()), expected);
}

// Patch updates: release 1.0.0 with a large file, then 1.1.0 that changes
// lineup.json, renames the large file and adds one.
const std::string kLargeFile(100000, 'x');

// The large file has the same bytes in both releases and differs only in name, which is what lets
// a patch refer to the old copy and not carry 100,000 bytes.
std::string oldRelease() { return clientZip({}, {{"pellix/assets.bin", kLargeFile}}); }
std::string newRelease() { return clientZip({}, {{"pellix/assets-2.bin", kLargeFile}, {"added.txt", "new"}}); }

package::PatchFile patchFile(const std::string& name, const std::string& bytes, package::PatchFile::From from,
                             const std::string& source, bool executable = false) {
    // Size and digest describe the file as it must be in the new release, wherever its bytes come
    // from. A source with other content therefore fails the patch.
    return {name, bytes.size(), sha256(bytes), executable, from, source};
}

// The index publish would derive for the two releases above: every file of
// the new package in its order, the large one taken from the old release.
package::PatchIndex patchIndex(const std::string& oldZip) {
    using From = package::PatchFile::From;
    package::PatchIndex index{"1.0.0", sha256(oldZip), {}, false, {}};
    for (const std::string_view name : testing::kClientFiles) {
        const std::string n(name);
        // Taken from the old release under the same name. The executable flag must match
        // clientZip's default, or the patched tree would differ in mode from one unpacked from the
        // package.
        index.files.push_back(patchFile(n, n, From::Old, n, n == "Ulmor.exe"));
    }
    // Carried in the patch although both packages have the same content. The player may have
    // edited the installed copy, as several tests do before updating, and it would then no longer
    // match the digest listed here.
    index.files.push_back(patchFile("Dravon.ini", "packaged", From::Patch, "files/Dravon.ini"));
    // A rename costs no download: the name is the new one and the source is the old.
    index.files.push_back(patchFile("pellix/assets-2.bin", kLargeFile, From::Old, "pellix/assets.bin"));
    index.files.push_back(patchFile("added.txt", "new", From::Patch, "files/added.txt"));
    return index;
}

std::string patchZip(const package::PatchIndex& index) {
    // The names under files/ must equal the sources in the index. The payload stays the same
    // whatever index is passed, so tests can alter the index alone and keep the rest intact.
    return ZipBuilder()
        .file("patch.json", package::encodePatchIndex(index))
        .file("files/Dravon.ini", "packaged")
        .file("files/added.txt", "new")
        .build();
}

const std::string kPatchPath = "releases/1.1.0/patch-from-1.0.0.zip";

// 1.1.0's manifest with the patch listed beside the package; `served` is
// what the CDN answers for the patch (nothing when empty).
updater::Manifest patchedManifest(FakeCdn& cdn, const std::string& patch, const std::string& served) {
    // Also registers the full package, so each test that uses this manifest has something to fall
    // back on unless it removes that body.
    updater::Manifest manifest = manifestFor("1.1.0", newRelease(), cdn);
    // Listed after the package, at the back; a later test relies on that to change the patch's
    // size. The digest is that of `patch`, so serving other bytes makes a damaged download.
    manifest.Artifacts.push_back({kPatchPath, static_cast<std::int64_t>(patch.size()), sha256(patch)});
    if (!served.empty()) cdn.bodies[kBase + kPatchPath] = served;
    return manifest;
}

// The release tree, with the TLS identity (new for every install) and the
// data link (to each root's own folder) by name only.
std::map<std::string, std::string> releaseTree(const std::string& folder) {
    auto tree = snapshot(folder);
    // Each install makes a new key and certificate, so their contents would differ between two
    // otherwise equal trees.
    for (const char* name : {"pellix/vesk/vesk.key", "pellix/vesk/vesk.crt"}) tree[name] = "(identity)";
    for (auto& [name, content] : tree) {
        // The snapshot gives a link as "-> " and its target, and the target lies in a different
        // temporary root for each tree.
        if (content.starts_with("-> ")) content = "(link)";
    }
    return tree;
}

// 1.1.0 installed over 1.0.0 from the full package alone.
std::map<std::string, std::string> fullInstallOf110() {
    TestDir root;
    FakeCdn cdn;
    Installed record;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. There is no skip here either, so callers first get through an
    // install with INSTALL_OR_SKIP.
    EXPECT_TRUE(install(root.path(), record, manifestFor("1.0.0", oldRelease(), cdn), cdn.source(), quiet()));
    // The tests that compare with this tree write the same settings into their 1.0.0, so the
    // carried Dravon.ini is equal on both sides.
    EXPECT_TRUE(platform::writeFile(root / "1.0.0/Dravon.ini", "player settings", 0600));
    EXPECT_TRUE(install(root.path(), record, manifestFor("1.1.0", newRelease(), cdn), cdn.source(), quiet()));
    return releaseTree(root / "1.1.0");
}

TEST(Install, APatchBuildsWhatTheFullPackageWouldAndDownloadsOnlyThePatch) {
    TestDir root;
    FakeCdn cdn;
    Installed record;
    const std::string oldZip = oldRelease();
    INSTALL_OR_SKIP(install(root.path(), record, manifestFor("1.0.0", oldZip, cdn), cdn.source(), quiet()));
    ASSERT_TRUE(platform::writeFile(root / "1.0.0/Dravon.ini", "player settings", 0600));
    const std::string patch = patchZip(patchIndex(oldZip));
    const auto manifest = patchedManifest(cdn, patch, patch);
    // Drops the request for 1.0.0, so the list below shows the update alone.
    cdn.requests.clear();

    ASSERT_TRUE(install(root.path(), record, manifest, cdn.source(), quiet()));
    EXPECT_EQ(cdn.requests, std::vector<std::string>{kBase + kPatchPath});
    EXPECT_EQ(record.Version, "1.1.0");
    EXPECT_EQ(record.SHA256, sha256(newRelease())) << "the record names the client package, as after a full install";
    EXPECT_EQ(readRecord(root.path())->SHA256, sha256(newRelease()));
    // Compares every path and content with an installation from the package, so a file the patch
    // missed, added or misnamed shows up.
    EXPECT_EQ(releaseTree(root / "1.1.0"), fullInstallOf110());
    EXPECT_EQ(contents(root / "1.1.0/Dravon.ini"), "player settings");
    EXPECT_FALSE(hasStage(root.path()));
}

// Name to (size, CRC-32) of every file in a client or patch package, summed
// from the bytes; or of what a release's file record says.
using FileSums = std::map<std::string, std::pair<std::uint64_t, std::uint32_t>>;

FileSums sumsOf(const std::string& zip) {
    FileSums sums;
    auto archive = package::ZipReader::openMemory(zip);
    EXPECT_TRUE(archive);
    for (const auto& entry : archive->entries()) {
        auto stream = archive->openEntry(entry);
        std::string data;
        char chunk[4096];
        // Reads until a zero count, which is the end, or an error. An entry that fails midway
        // would give a short sum and so fail the comparison.
        for (auto n = (*stream)->read(chunk, sizeof chunk); n && *n > 0; n = (*stream)->read(chunk, sizeof chunk)) {
            data.append(chunk, *n);
        }
        // The checksum is computed from the unpacked bytes and not taken from the zip's headers,
        // so the release's file record is checked against the data itself.
        sums[entry.name] = {data.size(), testing::crcOf(data)};
    }
    return sums;
}

FileSums recorded(const std::string& root, const Installed& release) {
    FileSums sums;
    const auto files = readReleaseFiles(root, release);
    EXPECT_TRUE(files.has_value()) << "no file record of " << release.Version;
    // Without a record the result is empty, so the caller's comparison fails as well and nothing
    // is dereferenced.
    if (!files) return sums;
    for (const auto& file : files->files) sums[file.name] = {file.size, file.crc32};
    return sums;
}

// The record holds the package's files, from the package and from a patch
// alike (which copies most of them from the old release).
TEST(Install, EveryInstallationRecordsTheFilesOfItsPackage) {
    TestDir root;
    FakeCdn cdn;
    Installed record;
    const std::string oldZip = oldRelease();
    INSTALL_OR_SKIP(install(root.path(), record, manifestFor("1.0.0", oldZip, cdn), cdn.source(), quiet()));
    EXPECT_EQ(recorded(root.path(), record), sumsOf(oldZip));

    const std::string patch = patchZip(patchIndex(oldZip));
    ASSERT_TRUE(install(root.path(), record, patchedManifest(cdn, patch, patch), cdn.source(), quiet()));
    EXPECT_EQ(record.Version, "1.1.0");
    // The expected sums come from the full 1.1.0 package, which this root never downloaded, so the
    // record must have been made from the files the patch built.
    EXPECT_EQ(recorded(root.path(), record), sumsOf(newRelease()));
}

// A repair installs the same release again: every file as the package has
// it, the player's settings and data kept.
TEST(Install, AReinstallRestoresTheSameReleaseAndKeepsTheSettings) {
    TestDir root;
    FakeCdn cdn;
    Installed record;
    const std::string zip = clientZip();
    const auto manifest = manifestFor("1.4.0", zip, cdn);
    INSTALL_OR_SKIP(install(root.path(), record, manifest, cdn.source(), quiet()));
    // Three kinds of change: a file missing, a file damaged, and settings the player edited. The
    // first two must be put right and the third kept.
    ASSERT_TRUE(platform::removeAll(root / "1.4.0/Balvane.dll"));
    root.write("1.4.0/pellix/ui.zip", "damaged");
    root.write("1.4.0/Dravon.ini", "player settings");
    root.write("data/save.txt", "save");
    cdn.requests.clear();

    // Reinstall is what makes the difference: by default an equal version and digest lead only to
    // the check for the executable. The empty braces are a stop token that can never be stopped.
    ASSERT_TRUE(install(root.path(), record, manifest, cdn.source(), quiet(), {}, IfInstalled::Reinstall));
    EXPECT_EQ(cdn.requests, std::vector<std::string>{std::string(kBase) + "releases/1.4.0/client.zip"});
    EXPECT_EQ(contents(root / "1.4.0/Balvane.dll"), "Balvane.dll");
    EXPECT_EQ(contents(root / "1.4.0/pellix/ui.zip"), "pellix/ui.zip");
    // The settings come from the folder that is being replaced, so they have to be carried over
    // before it goes.
    EXPECT_EQ(contents(root / "1.4.0/Dravon.ini"), "player settings");
    EXPECT_EQ(contents(root / "1.4.0/data/save.txt"), "save");
    // The record lists Dravon.ini as packaged, although the file on disk holds the player's text.
    // It describes the package and not the folder.
    EXPECT_EQ(recorded(root.path(), record), sumsOf(zip));
    EXPECT_FALSE(hasStage(root.path()));
}

// Changes to a patch index, for the cases below.
auto leaveOut(std::string name) {
    // The closure owns its copy of the name, since it is called after this function has returned.
    // The same holds for the two helpers below.
    return [name = std::move(name)](package::PatchIndex& index) {
        std::erase_if(index.files, [&name](const package::PatchFile& file) { return file.name == name; });
    };
}
auto rename(std::string from, std::string to) {
    return [from = std::move(from), to = std::move(to)](package::PatchIndex& index) {
        for (auto& file : index.files) {
            // Only the target name changes; the source, size and digest stay. The bytes are right
            // and the place is wrong.
            if (file.name == from) file.name = to;
        }
    };
}
auto readOld(std::string name, std::string source) {
    return [name = std::move(name), source = std::move(source)](package::PatchIndex& index) {
        for (auto& file : index.files) {
            // Only the source changes. The expected size and digest remain those of the original
            // file, and so does the kind of source, which for lineup.json is the old release.
            if (file.name == name) file.source = source;
        }
    };
}

TEST(Install, AnyFaultOfThePatchFallsBackToTheFullPackage) {
    const std::string oldZip = oldRelease();
    const std::string patch = patchZip(patchIndex(oldZip));
    // Builds a complete patch around the changed index. The manifest takes its digest from the
    // result, so the download passes and the fault has to be found while reading or applying the
    // index.
    const auto withIndex = [&](const auto& change) {
        package::PatchIndex index = patchIndex(oldZip);
        change(index);
        return patchZip(index);
    };
    // Where patch and served differ, the download is at fault; where they are equal, the fault is
    // in the index or in the old release. An empty served means a 404. The case that reads
    // data/secret.txt writes the very text lineup.json should have, so size and digest would match
    // and only the path can be the reason to refuse it.
    const struct {
        const char* label;
        std::string patch;   // as listed in the manifest
        std::string served;  // as the CDN serves it
        void (*spoil)(const TestDir&);
    } cases[] = {
        {"changed old file", patch, patch, [](const TestDir& r) { r.write("1.0.0/lineup.json", "edited"); }},
        {"deleted old file", patch, patch,
         [](const TestDir& r) { ASSERT_TRUE(platform::removeAll(r / "1.0.0/pellix/assets.bin")); }},
        {"tampered patch", patch, patch.substr(0, patch.size() - 1) + "!", nullptr},
        {"patch missing", patch, "", nullptr},
        {"another old release", withIndex([](auto& i) { i.oldSha256 = std::string(64, '0'); }),
         withIndex([](auto& i) { i.oldSha256 = std::string(64, '0'); }), nullptr},
        {"index that does not parse", ZipBuilder().file("patch.json", "{").build(),
         ZipBuilder().file("patch.json", "{").build(), nullptr},
        {"traversal in the index", withIndex([](auto& i) { i.files[0].source = "../1.0.0/Ulmor.exe"; }),
         withIndex([](auto& i) { i.files[0].source = "../1.0.0/Ulmor.exe"; }), nullptr},
        {"device in the index", withIndex([](auto& i) { i.files.back().name = "aux.txt"; }),
         withIndex([](auto& i) { i.files.back().name = "aux.txt"; }), nullptr},
        // Faults only the finished tree shows, and names no package holds.
        {"index leaves out a required file", withIndex(leaveOut("Balvane.dll")), withIndex(leaveOut("Balvane.dll")),
         nullptr},
        {"index writes into the data folder", withIndex(rename("added.txt", "data/x.txt")),
         withIndex(rename("added.txt", "data/x.txt")), nullptr},
        {"index reads the shared data", withIndex(readOld("lineup.json", "data/secret.txt")),
         withIndex(readOld("lineup.json", "data/secret.txt")),
         [](const TestDir& r) { r.write("data/secret.txt", "lineup.json"); }},
        {"index reads the old private key", withIndex(readOld("lineup.json", "pellix/vesk/vesk.key")),
         withIndex(readOld("lineup.json", "pellix/vesk/vesk.key")), nullptr},
    };
    // The reference tree is the same for all cases, so it is built once, and only after the first
    // install has shown that this system makes junctions.
    std::optional<std::map<std::string, std::string>> full;  // once a full install is known to work here
    for (const auto& c : cases) {
        TestDir root;
        FakeCdn cdn;
        Installed record;
        INSTALL_OR_SKIP(install(root.path(), record, manifestFor("1.0.0", oldZip, cdn), cdn.source(), quiet()));
        if (!full) full = fullInstallOf110();
        ASSERT_TRUE(platform::writeFile(root / "1.0.0/Dravon.ini", "player settings", 0600));
        if (c.spoil != nullptr) c.spoil(root);
        // Taken after the spoiling, so it is the state the update finds. Comparing it afterwards
        // shows that the failed patch neither repaired nor changed the old release.
        const auto oldTree = snapshot(root / "1.0.0");
        const auto manifest = patchedManifest(cdn, c.patch, c.served);
        cdn.requests.clear();

        const Status installed = install(root.path(), record, manifest, cdn.source(), quiet());
        ASSERT_TRUE(installed) << c.label << ": " << installed.error().text();
        // The order matters: the patch is asked for first and the package once it has failed. Even
        // faults found late, in the finished tree, end in this fallback and not in an error.
        EXPECT_EQ(cdn.requests,
                  (std::vector<std::string>{kBase + kPatchPath, std::string(kBase) + "releases/1.1.0/client.zip"}))
            << c.label;
        EXPECT_EQ(record.SHA256, sha256(newRelease())) << c.label;
        EXPECT_EQ(releaseTree(root / "1.1.0"), *full) << c.label;
        EXPECT_EQ(snapshot(root / "1.0.0"), oldTree) << c.label << ": the old release is left as it was";
        EXPECT_FALSE(hasStage(root.path())) << c.label;
    }
}

TEST(Install, ACancelledPatchDownloadEndsTheInstallation) {
    TestDir root;
    FakeCdn cdn;
    Installed record;
    const std::string oldZip = oldRelease();
    INSTALL_OR_SKIP(install(root.path(), record, manifestFor("1.0.0", oldZip, cdn), cdn.source(), quiet()));
    const std::string patch = patchZip(patchIndex(oldZip));
    const auto manifest = patchedManifest(cdn, patch, patch);
    cdn.requests.clear();
    std::stop_source stop;
    ArtifactSource source = cdn.source();
    // The original function is copied into the closure before the assignment replaces it, so inner
    // does not call itself. The stop is set before the inner fetch runs, and the request is still
    // noted.
    source.fetch = [&stop, inner = source.fetch](std::string_view url) {
        stop.request_stop();  // the player stops as the download begins
        return inner(url);
    };
    const Installed before = record;

    const Status installed = install(root.path(), record, manifest, source, quiet(), stop.get_token());
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().is(ErrorKind::Cancelled)) << installed.error().text();
    // A cancel is the one patch failure that must not lead to the package, or the player's stop
    // would start a larger download.
    EXPECT_EQ(cdn.requests, std::vector<std::string>{kBase + kPatchPath}) << "no fallback after a cancel";
    EXPECT_EQ(record.Version, before.Version);
    EXPECT_EQ(record.SHA256, before.SHA256);
    EXPECT_FALSE(exists(root / "1.1.0"));
    EXPECT_FALSE(hasStage(root.path()));
}

// A patch that failed once is never downloaded again in that root: after a
// failed patch and a package download that broke off, the next run goes on
// with the package.
TEST(Install, APatchThatFailedIsNotTriedAgain) {
    TestDir root;
    FakeCdn cdn;
    Installed record;
    const std::string oldZip = oldRelease();
    INSTALL_OR_SKIP(install(root.path(), record, manifestFor("1.0.0", oldZip, cdn), cdn.source(), quiet()));
    root.write("1.0.0/lineup.json", "edited");  // the patch cannot apply
    const std::string patch = patchZip(patchIndex(oldZip));
    const auto manifest = patchedManifest(cdn, patch, patch);
    const std::string package = std::string(kBase) + "releases/1.1.0/client.zip";
    // Saved before the erase so that the second run can be given the same package back.
    const std::string served = cdn.bodies[package];
    // The first run now fails twice: the patch on the edited file, then the package with a 404.
    // Without the second failure the update would finish and leave nothing to retry.
    cdn.bodies.erase(package);
    cdn.requests.clear();
    ASSERT_FALSE(install(root.path(), record, manifest, cdn.source(), quiet()));
    EXPECT_EQ(cdn.requests, (std::vector<std::string>{kBase + kPatchPath, package}));

    cdn.bodies[package] = served;
    cdn.requests.clear();
    const Status installed = install(root.path(), record, manifest, cdn.source(), quiet());
    ASSERT_TRUE(installed) << installed.error().text();
    // The patch is still on the CDN and in the manifest, so its absence here comes from a mark the
    // first run left in the root.
    EXPECT_EQ(cdn.requests, std::vector<std::string>{package});
    EXPECT_FALSE(exists(root / kPartialFolder)) << "the mark goes once the release is recorded";
}

// The delta of the same update: the large file rebuilt from a range of
// the old one, the rest as in the per-file patch.
std::string deltaZip(const std::string& oldZip) {
    package::PatchIndex index = patchIndex(oldZip);
    // Starts from the per-file index and changes only what the large file needs; the other entries
    // keep their sources in the old release or under files/.
    index.delta = true;
    // The old files a delta may read from, each with its size. The one entry has index 0, and the
    // copy below reads from it.
    index.sources = {{"pellix/assets.bin", kLargeFile.size()}};
    for (auto& file : index.files) {
        if (file.name != "pellix/assets-2.bin") continue;
        // Name, size and digest stay as in the per-file patch, so the rebuilt file is held to the
        // same result.
        file.from = package::PatchFile::From::Delta;
        file.source = "files/assets-2.delta";
    }
    // The stream holds a single copy instruction for all 100,000 bytes of the old file, starting
    // at its beginning. Nothing of the file itself is in the delta.
    std::string stream;
    package::appendDeltaCopy(stream, 0, 0, kLargeFile.size());
    return ZipBuilder()
        .file("patch.json", package::encodePatchIndex(index))
        .file("files/Dravon.ini", "packaged")
        .file("files/added.txt", "new")
        .file("files/assets-2.delta", stream)
        .build();
}

// Listed side by side, the delta goes first; each that fails hands on to the
// next candidate, and nothing is downloaded twice.
TEST(Install, TheDeltaIsTriedFirstThenThePatchThenThePackage) {
    const std::string oldZip = oldRelease();
    const std::string patch = patchZip(patchIndex(oldZip));
    const std::string delta = deltaZip(oldZip);
    const std::string deltaUrl = std::string(kBase) + "releases/1.1.0/delta-from-1.0.0.zip";
    const std::string packageUrl = std::string(kBase) + "releases/1.1.0/client.zip";
    // The expected requests tell how far down the list each case goes. A damaged delta leaves the
    // old release intact, so the patch succeeds as the second download. An edited lineup.json
    // breaks both, since both take that file from 1.0.0, and the package comes third.
    const struct {
        const char* label;
        std::string servedDelta;
        void (*spoil)(const TestDir&);
        std::vector<std::string> requests;
    } cases[] = {
        {"delta applies", delta, nullptr, {deltaUrl}},
        {"delta damaged", delta.substr(0, delta.size() - 1) + "!", nullptr, {deltaUrl, kBase + kPatchPath}},
        {"old file changed",
         delta,
         [](const TestDir& r) { r.write("1.0.0/lineup.json", "edited"); },
         {deltaUrl, kBase + kPatchPath, packageUrl}},
    };
    std::optional<std::map<std::string, std::string>> full;
    for (const auto& c : cases) {
        TestDir root;
        FakeCdn cdn;
        Installed record;
        INSTALL_OR_SKIP(install(root.path(), record, manifestFor("1.0.0", oldZip, cdn), cdn.source(), quiet()));
        if (!full) full = fullInstallOf110();
        ASSERT_TRUE(platform::writeFile(root / "1.0.0/Dravon.ini", "player settings", 0600));
        if (c.spoil != nullptr) c.spoil(root);
        updater::Manifest manifest = patchedManifest(cdn, patch, patch);
        // Added after the package and the patch, yet expected to be tried first, so the order in
        // the manifest does not decide.
        manifest.Artifacts.push_back(
            {"releases/1.1.0/delta-from-1.0.0.zip", static_cast<std::int64_t>(delta.size()), sha256(delta)});
        // The manifest has the digest of the intact delta; a case with a changed last byte
        // therefore fails on its content and not on its length.
        cdn.bodies[deltaUrl] = c.servedDelta;
        cdn.requests.clear();

        const Status installed = install(root.path(), record, manifest, cdn.source(), quiet());
        ASSERT_TRUE(installed) << c.label << ": " << installed.error().text();
        EXPECT_EQ(cdn.requests, c.requests) << c.label;
        EXPECT_EQ(releaseTree(root / "1.1.0"), *full) << c.label;
        EXPECT_FALSE(hasStage(root.path())) << c.label;
    }
}

// A patch as large as the package saves nothing: the package is fetched, and
// a signed but absurd patch size never starts a download.
TEST(Install, APatchNoSmallerThanThePackageIsNeverDownloaded) {
    const std::string oldZip = oldRelease();
    const std::string patch = patchZip(patchIndex(oldZip));
    // The first size equals the package's, the smallest that saves nothing; the second is 3 GiB,
    // above the limit for a package.
    for (const std::int64_t size : {static_cast<std::int64_t>(newRelease().size()), std::int64_t{3} << 30}) {
        TestDir root;
        FakeCdn cdn;
        Installed record;
        INSTALL_OR_SKIP(install(root.path(), record, manifestFor("1.0.0", oldZip, cdn), cdn.source(), quiet()));
        auto manifest = patchedManifest(cdn, patch, patch);
        // The patch is the last artifact that patchedManifest adds. Its body would still apply, so
        // the listed size alone keeps it from being requested.
        manifest.Artifacts.back().Size = size;
        cdn.requests.clear();
        ASSERT_TRUE(install(root.path(), record, manifest, cdn.source(), quiet())) << size;
        EXPECT_EQ(cdn.requests, std::vector<std::string>{std::string(kBase) + "releases/1.1.0/client.zip"}) << size;
    }
}

TEST(Install, WithoutAPatchFromTheInstalledReleaseTheFullPackageIsUsed) {
    // A fresh install, or one from a release no patch starts from, takes the
    // client package and never asks for a patch: what a launcher that knows
    // nothing of patches does with the same manifest.
    TestDir root;
    FakeCdn cdn;
    Installed record;
    const std::string patch = patchZip(patchIndex(oldRelease()));
    const auto manifest = patchedManifest(cdn, patch, patch);
    // The record is empty, so the patch from 1.0.0 has no installed release to start from,
    // although the manifest lists it.
    INSTALL_OR_SKIP(install(root.path(), record, manifest, cdn.source(), quiet()));
    EXPECT_EQ(cdn.requests, std::vector<std::string>{kBase + std::string("releases/1.1.0/client.zip")});
    EXPECT_EQ(record.SHA256, sha256(newRelease()));
}

TEST(Install, ProgressLineRoundsHalvesToEven) {
    // The size is shown in whole MiB. Exact halves go to the even neighbour: 0.5 gives 0, 1.5
    // gives 2 and 2.5 gives 2 again. One byte above 2.5 MiB is no longer a half and gives 3. The
    // last row is the largest package allowed, 2048 MiB.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},
        {1048576 / 2, "0"},
        {1048576 * 3 / 2, "2"},
        {1048576 * 5 / 2, "2"},
        {1048576 * 5 / 2 + 1, "3"},
        {kClientPackageLimit, "2048"},
    };
    for (const auto& [size, mib] : cases) {
        EXPECT_EQ(progressLine("1.4.0", size), std::string("Downloading Ulmor 1.4.0 (") + mib + " MiB)\n");
    }
}

}  // namespace
}  // namespace ulmor::launcher
