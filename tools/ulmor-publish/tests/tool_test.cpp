// The built ulmor-publish, run as a release engineer runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <tuple>

#include "base/base64.h"
#include "base/quote.h"
#include "base/version.h"
#include "crypto/sha256.h"
#include "package/patch_apply.h"
#include "package/unpack.h"
#include "tests/support/client_files.h"
#include "tests/support/files.h"
#include "tests/support/test_dir.h"
#include "tools/ulmor-publish/manifest_encoding.h"
#include "tools/ulmor-publish/tests/support/tool_runner.h"
#include "updater/time.h"

namespace ulmor::publish {
namespace {

using testing::publishTool;
using testing::RunResult;
using testing::ScopedClock;
using ulmor::testing::contents;
using ulmor::testing::exists;
using ulmor::testing::TestDir;

constexpr std::string_view kIssued = "2030-01-01T00:00:00Z";
constexpr std::string_view kExpires = "2030-02-01T00:00:00Z";
constexpr std::string_view kDuring = "2030-01-15T12:00:00Z";

std::string describe(const RunResult& r) { return "status " + std::to_string(r.status) + ", stderr: " + r.err; }

// A new key in the folder; returns the public key's Base64 text.
std::string keygen(const TestDir& scratch, const std::string& name) {
    const RunResult r = publishTool({"keygen", "--out", scratch / name});
    EXPECT_EQ(r.status, 0) << describe(r);
    return r.out.substr(0, r.out.find('\n'));
}

// The arguments that sign a manifest of two artifacts, issued and expiring at
// the fixed times.
std::vector<std::string> signArgs(const TestDir& scratch, const std::string& key) {
    return {"sign",
            "--key",
            scratch / key,
            "--version",
            "1.4.0",
            "--issued",
            std::string(kIssued),
            "--expires",
            std::string(kExpires),
            "--artifact",
            "releases/1.4.0/client.zip=" + (scratch / "client.zip"),
            "--artifact",
            "notes/1.4.0.txt=" + (scratch / "notes.txt"),
            "--out",
            scratch / "stable.json"};
}

// The signed manifest of those two artifacts.
RunResult sign(const TestDir& scratch, const std::string& key, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = signArgs(scratch, key);
    args.insert(args.end(), extra.begin(), extra.end());
    return publishTool(args);
}

void writeArtifacts(const TestDir& scratch) {
    scratch.write("client.zip", "not really a zip");
    scratch.write("notes.txt", "");
}

TEST(Tool, KeygenWritesAnOwnerOnlyKeyAndPrintsOnlyThePublicHalf) {
    TestDir scratch;
    const RunResult r = publishTool({"keygen", "--out", scratch / "release.key"});
    ASSERT_EQ(r.status, 0) << describe(r);
    ASSERT_EQ(r.out.size(), 45u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(decodeBase64(r.out.substr(0, 44)).value_or("").size(), 32u);
    EXPECT_EQ(r.err, "");
    const std::string pem = contents(scratch / "release.key");
    EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << pem;
    // The secret's Base64 (inside the PEM body) never reaches the output.
    EXPECT_EQ(r.out.find(pem.substr(28, 40)), std::string::npos);
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(scratch / "release.key").permissions(), std::filesystem::perms(0600));
#endif

    const RunResult again = publishTool({"keygen", "--out", scratch / "release.key"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err.find('\n'), again.err.size() - 1) << "one line: " << again.err;
    EXPECT_EQ(contents(scratch / "release.key"), pem);
}

TEST(Tool, UsageErrorsExitTwoWithAUsageLine) {
    TestDir scratch;
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "ulmor-publish: missing subcommand"},
        {{"frobnicate"}, "ulmor-publish: unknown subcommand frobnicate"},
        {{"keygen"}, "ulmor-publish keygen: missing --out"},
        {{"keygen", "--out"}, "ulmor-publish keygen: option --out needs a value"},
        {{"sign", "--key", "k", "--version", "1.0.0", "--out", "o", "--valid-for", "2w"},
         "ulmor-publish sign: invalid duration \"2w\" (a whole number and d, h, m or s, such as 30d)"},
        {{"sign", "--key", "k", "--version", "1.0.0", "--out", "o", "--valid-for", "1d", "--expires", "x"},
         "ulmor-publish sign: --valid-for and --expires exclude each other"},
        {{"sign", "--key", "k", "--version", "1.0.0", "--out", "o", "--artifact", "a"},
         "ulmor-publish sign: --artifact wants PATH=FILE, not a"},
        {{"verify", "--public-key", "AAAA"}, "ulmor-publish verify: missing FILE (or - for standard input)"},
        {{"verify", "--public-key", "AAAA", "a", "b"}, "ulmor-publish verify: unexpected argument b"},
        {{"verify", "--public-key", "AAAA", "--at", "yesterday", "f"},
         "ulmor-publish verify: invalid RFC 3339 date-time \"yesterday\""},
        {{"package", "--from", "f", "--out", "o", "--level", "9"}, "ulmor-publish package: unknown option --level"},
        {{"publish", "--key", "k", "--version", "1.0.0", "--package", "p"}, "ulmor-publish publish: missing --cdn"},
    };
    for (const auto& [args, message] : cases) {
        const RunResult r = publishTool(args);
        EXPECT_EQ(r.status, 2) << message;
        ASSERT_NE(r.err.find('\n'), std::string::npos) << message;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), message);
        EXPECT_TRUE(r.lastErrorLine().starts_with("usage: ulmor-publish")) << r.err;
    }
    const RunResult help = publishTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: ulmor-publish publish"), std::string::npos);
    const RunResult version = publishTool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("ulmor-publish ") + build::kVersion + "\n");
}

TEST(Tool, SignedManifestVerifies) {
    const ScopedClock clock{std::string(kDuring)};
    TestDir scratch;
    const std::string publicKey = keygen(scratch, "release.key");
    writeArtifacts(scratch);
    const RunResult signedResult = sign(scratch, "release.key");
    ASSERT_EQ(signedResult.status, 0) << describe(signedResult);

    const std::string expected =
        "{\"schema\":\"ulmor.update.v1\",\"channel\":\"stable\",\"version\":\"1.4.0\","
        "\"issued_at\":\"2030-01-01T00:00:00Z\",\"expires_at\":\"2030-02-01T00:00:00Z\",\"key_id\":\"ulmor-stable-1\","
        "\"artifacts\":[{\"path\":\"releases/1.4.0/client.zip\",\"size\":16,"
        "\"sha256\":\"d5bd64a5c43b6f8cc7f6c7897e954e58b89abfed62e851a47f842de714cca7d0\"},"
        "{\"path\":\"notes/1.4.0.txt\",\"size\":0,"
        "\"sha256\":\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"}]}\n";
    const RunResult fromFile =
        publishTool({"verify", "--public-key", publicKey, "--at", std::string(kDuring), scratch / "stable.json"});
    ASSERT_EQ(fromFile.status, 0) << describe(fromFile);
    EXPECT_EQ(fromFile.out, expected);

    const RunResult fromStdin =
        publishTool({"verify", "--public-key", publicKey, "--at", std::string(kDuring), "-"}, scratch / "stable.json");
    EXPECT_EQ(fromStdin.status, 0) << describe(fromStdin);
    EXPECT_EQ(fromStdin.out, fromFile.out);
}

TEST(Tool, VerifyFailsWithTheVerificationErrorAsItsLastLine) {
    const ScopedClock clock{std::string(kDuring)};
    TestDir scratch;
    const std::string publicKey = keygen(scratch, "release.key");
    const std::string otherKey = keygen(scratch, "other.key");
    writeArtifacts(scratch);
    ASSERT_EQ(sign(scratch, "release.key").status, 0);
    const std::string shortKey = encodeBase64(decodeBase64(publicKey)->substr(0, 31));
    const std::string manifest = scratch / "stable.json";
    scratch.write("empty.json", "");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--public-key", otherKey}, "untrusted key or invalid signature"},
        {{"--public-key", shortKey}, "untrusted key or invalid signature"},
        {{"--public-key", publicKey, "--key-id", "ulmor-stable-2"}, "untrusted key or invalid signature"},
        {{"--public-key", publicKey, "--channel", "development"}, "wrong manifest channel"},
        {{"--public-key", publicKey, "--channel", "Stable"}, "explicit clock and channel required"},
        {{"--public-key", publicKey, "--at", std::string(kExpires)},
         "invalid validity interval or expired/future manifest"},
        {{"--public-key", publicKey, "--at", "2029-12-31T23:59:59Z"},
         "invalid validity interval or expired/future manifest"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"verify"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.args.size() < 3 || c.args[2] != "--at") args.insert(args.end(), {"--at", std::string(kDuring)});
        args.push_back(manifest);
        const RunResult r = publishTool(args);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_EQ(r.lastErrorLine(), c.error) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const RunResult empty = publishTool({"verify", "--public-key", publicKey, scratch / "empty.json"});
    EXPECT_EQ(empty.status, 1);
    const RunResult missing = publishTool({"verify", "--public-key", publicKey, scratch / "missing.json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.lastErrorLine().find("missing.json"), std::string::npos) << missing.err;
}

TEST(Tool, SignRefusesWhatTheLauncherWouldRefuseAndWritesNothing) {
    const ScopedClock clock{std::string(kDuring)};
    TestDir scratch;
    keygen(scratch, "release.key");
    writeArtifacts(scratch);
    const std::string notes = "=" + (scratch / "notes.txt");
    struct Case {
        std::vector<std::string> args;  // after the two default artifacts
        std::string error;
    };
    const Case cases[] = {
        {{"--artifact", "../escape.txt" + notes}, "unsafe artifact path \"../escape.txt\""},
        {{"--artifact", "bin/con.dll" + notes}, "reserved Windows path \"bin/con.dll\""},
        {{"--artifact", "Notes/x" + notes}, "case-alias path collision"},
        {{"--artifact", "notes/1.4.0.txt" + notes}, "duplicate artifact or file/directory conflict"},
        {{"--version", "1.4"}, "invalid version"},
        {{"--channel", "beta"}, "invalid channel"},
        {{"--key-id", "-stable"}, "invalid key ID"},
        {{"--issued", "2030-02-01T00:00:00Z"}, "invalid validity interval or expired/future manifest"},
        {{"--expires", "2030-01-01T00:00:00Z"}, "invalid validity interval or expired/future manifest"},
        {{"--artifact", "big.bin=" + (scratch / "missing.bin")}, "open " + (scratch / "missing.bin")},
        {{"--key", scratch / "notes.txt"}, scratch / "notes.txt" + ": not an Ed25519 private key"},
        // What the content rules allow but this project's launchers refuse.
        {{"--channel", "development"},
         "launchers on the channel \"development\" read development.json, not \"stable.json\""},
        {{"--key-id", "release-2"},
         "launchers built from this project know key IDs ulmor-stable-N only and would refuse one signed as "
         "\"release-2\""},
        // Out of its window by the tool's clock (kDuring).
        {{"--expires", "2030-01-10T00:00:00Z"},
         "the new manifest expired at 2030-01-10T00:00:00Z (this machine's clock"},
        {{"--issued", "2030-01-20T00:00:00Z"},
         "the new manifest is not valid before 2030-01-20T00:00:00Z (this machine's clock says 2030-01-15T12:00:00Z)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = signArgs(scratch, "release.key");
        // A later option of the same name replaces the default one.
        for (std::size_t i = 0; i + 1 < c.args.size(); i += 2) {
            const auto at = std::find(args.begin(), args.end(), c.args[i]);
            if (c.args[i] != "--artifact" && at != args.end()) {
                *(at + 1) = c.args[i + 1];
            } else {
                args.insert(args.end(), {c.args[i], c.args[i + 1]});
            }
        }
        const RunResult r = publishTool(args);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_TRUE(r.lastErrorLine().starts_with(c.error)) << "want " << c.error << ", got " << r.err;
        EXPECT_FALSE(exists(scratch / "stable.json")) << c.error;
    }
    const RunResult forced = sign(scratch, "release.key", {"--channel", "development", "--force"});
    EXPECT_EQ(forced.status, 0) << describe(forced);
}

// The default window opens 10 minutes back, so that players' clocks that run
// behind accept a fresh release, and lasts 30 days from now.
TEST(Tool, DefaultWindowOpensTenMinutesBackAndLastsThirtyDays) {
    TestDir scratch;
    const std::string publicKey = keygen(scratch, "release.key");
    writeArtifacts(scratch);
    const auto signWith = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args = {"sign",
                                         "--key",
                                         scratch / "release.key",
                                         "--version",
                                         "2.0.0",
                                         "--artifact",
                                         "releases/2.0.0/client.zip=" + (scratch / "client.zip"),
                                         "--out",
                                         scratch / out};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = publishTool(args);
        EXPECT_EQ(r.status, 0) << describe(r);
    };
    signWith("default.json", {});
    signWith("short.json", {"--valid-for", "90m"});
    signWith("skew1h.json", {"--clock-skew", "1h", "--valid-for", "2h"});
    signWith("noskew.json", {"--clock-skew", "0"});
    // A player's clock that many minutes from now.
    const auto acceptedAt = [&](const std::string& file, int minutes) {
        const auto at = std::chrono::system_clock::now() + std::chrono::minutes(minutes);
        const std::string text = updater::formatRfc3339(updater::Time::fromSystemClock(at));
        return publishTool({"verify", "--public-key", publicKey, "--at", text, scratch / file}).status == 0;
    };
    constexpr int kThirtyDays = 30 * 24 * 60;
    const std::tuple<std::string, int, bool> cases[] = {
        {"default.json", 0, true},
        {"default.json", -8, true},
        {"default.json", -12, false},
        {"default.json", kThirtyDays - 5, true},
        {"default.json", kThirtyDays + 5, false},
        {"short.json", 85, true},
        {"short.json", 95, false},
        {"skew1h.json", -55, true},
        {"skew1h.json", 115, true},
        {"skew1h.json", 125, false},
        {"noskew.json", -1, false},
        {"noskew.json", 0, true},
    };
    for (const auto& [file, minutes, accepted] : cases) {
        EXPECT_EQ(acceptedAt(file, minutes), accepted) << file << " at " << minutes << " minutes";
    }
    const RunResult both = publishTool({"sign", "--key", "k", "--version", "1.0.0", "--out", "o", "--clock-skew", "1m",
                                        "--issued", std::string(kIssued)});
    EXPECT_EQ(both.status, 2);
    EXPECT_TRUE(both.err.starts_with("ulmor-publish sign: --clock-skew and --issued exclude each other\n")) << both.err;
}

// The public key inside an openssl key file, as Base64 of its 32 bytes.
std::string opensslPublicKey(const TestDir& scratch, const std::string& key) {
    const std::string der = scratch / "public.der";
    const RunResult r =
        testing::run("openssl", {"pkey", "-in", scratch / key, "-pubout", "-outform", "DER", "-out", der});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = contents(der);
    return bytes.size() < 32 ? "" : encodeBase64(bytes.substr(bytes.size() - 32));
}

// The payload bytes inside an envelope that ulmor-publish wrote.
std::string payloadOf(const std::string& envelope) {
    const std::string member = "\"payload\":\"";
    const auto start = envelope.find(member) + member.size();
    return decodeBase64(envelope.substr(start, envelope.find('"', start) - start)).value_or("");
}

TEST(Tool, KeysAndSignaturesInteroperateWithOpenssl) {
    if (!testing::hostHas("openssl")) GTEST_SKIP() << "the openssl CLI is not available";
    const ScopedClock clock{std::string(kDuring)};
    TestDir scratch;
    writeArtifacts(scratch);

    // Our key file, read by openssl: the same public key.
    const std::string ourPublic = keygen(scratch, "ours.key");
    EXPECT_EQ(opensslPublicKey(scratch, "ours.key"), ourPublic);

    // An openssl key signs with our tool.
    ASSERT_EQ(testing::run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", scratch / "theirs.key"}).status, 0);
    ASSERT_EQ(sign(scratch, "theirs.key").status, 0);
    const std::string theirPublic = opensslPublicKey(scratch, "theirs.key");
    const RunResult verified =
        publishTool({"verify", "--public-key", theirPublic, "--at", std::string(kDuring), scratch / "stable.json"});
    EXPECT_EQ(verified.status, 0) << describe(verified);

    // openssl's signature over our payload verifies in our verify.
    const std::string payload = payloadOf(contents(scratch / "stable.json"));
    ASSERT_FALSE(payload.empty());
    scratch.write("payload.json", payload);
    const RunResult signature = testing::run("openssl", {"pkeyutl", "-sign", "-rawin", "-inkey", scratch / "ours.key",
                                                         "-in", scratch / "payload.json", "-out", scratch / "sig"});
    ASSERT_EQ(signature.status, 0) << signature.err;
    scratch.write("openssl.json", encodeEnvelope(payload, contents(scratch / "sig")));
    const RunResult theirs =
        publishTool({"verify", "--public-key", ourPublic, "--at", std::string(kDuring), scratch / "openssl.json"});
    EXPECT_EQ(theirs.status, 0) << describe(theirs);
    EXPECT_EQ(theirs.out, std::string(payload) + "\n") << "the manifest prints as it was signed";
}

// A client folder with everything the launcher demands, packed.
std::string packClient(const TestDir& scratch, const std::string& name, std::string_view leaveOut = "") {
    ulmor::testing::writeClientFolder(scratch, name, leaveOut);
    const RunResult r = publishTool({"package", "--from", scratch / name, "--out", scratch / (name + ".zip")});
    EXPECT_EQ(r.status, 0) << describe(r);
    return scratch / (name + ".zip");
}

RunResult publish(const TestDir& scratch, const std::string& version, const std::string& package,
                  std::vector<std::string> extra = {"--init"}) {
    std::vector<std::string> args = {"publish", "--key", scratch / "release.key", "--version", version, "--package",
                                     package,   "--cdn", scratch / "cdn"};
    args.insert(args.end(), extra.begin(), extra.end());
    return publishTool(args);
}

std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> names;
    if (!exists(folder)) return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.push_back(std::filesystem::relative(entry.path(), folder).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Tool, PublishLaysOutTheCdnFolder) {
    TestDir scratch;
    const std::string publicKey = keygen(scratch, "release.key");
    const std::string package = packClient(scratch, "client");
    const RunResult r = publish(scratch, "1.4.0", package);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(filesBelow(scratch / "cdn"),
              (std::vector<std::string>{"releases", "releases/1.4.0", "releases/1.4.0/client.zip", "stable.json",
                                        "trust-key.txt"}));
    EXPECT_EQ(contents(scratch / "cdn/trust-key.txt"), publicKey + "\n");
    EXPECT_EQ(contents(scratch / "cdn/releases/1.4.0/client.zip"), contents(package));

    const RunResult verified = publishTool({"verify", "--public-key", publicKey, scratch / "cdn/stable.json"});
    ASSERT_EQ(verified.status, 0) << describe(verified);
    EXPECT_NE(verified.out.find("\"version\":\"1.4.0\""), std::string::npos) << verified.out;
    EXPECT_NE(verified.out.find("\"path\":\"releases/1.4.0/client.zip\",\"size\":" +
                                std::to_string(std::filesystem::file_size(package))),
              std::string::npos)
        << verified.out;

    // The same package again only re-signs; another one under the same version is refused.
    EXPECT_EQ(publish(scratch, "1.4.0", package).status, 0);
    const std::string other = packClient(scratch, "other");
    const RunResult changed = publish(scratch, "1.4.0", other);
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(changed.lastErrorLine().find("already holds another package"), std::string::npos) << changed.err;
    EXPECT_EQ(contents(scratch / "cdn/releases/1.4.0/client.zip"), contents(package));
    EXPECT_EQ(publish(scratch, "1.5.0", other).status, 0);
}

TEST(Tool, PublishNeverGoesBelowTheCdnsVersion) {
    TestDir scratch;
    keygen(scratch, "release.key");
    const std::string package = packClient(scratch, "client");
    ASSERT_EQ(publish(scratch, "1.10.0", package).status, 0);
    const std::string manifest = contents(scratch / "cdn/stable.json");

    const RunResult older = publish(scratch, "1.9.9", package);
    EXPECT_EQ(older.status, 1);
    EXPECT_NE(older.lastErrorLine().find("the CDN already publishes 1.10.0, newer than 1.9.9"), std::string::npos)
        << older.err;
    EXPECT_EQ(contents(scratch / "cdn/stable.json"), manifest);
    EXPECT_FALSE(exists(scratch / "cdn/releases/1.9.9"));

    // Re-signing the same version is no step back. A damaged stable.json
    // hides nothing: the releases in the folder show what went out, to
    // sign as well.
    EXPECT_EQ(publish(scratch, "1.10.0", package).status, 0);
    scratch.write("cdn/stable.json", "{\"payload\":");
    const std::string belowRelease =
        "the CDN folder holds releases/1.10.0, newer than 1.9.9; launchers that "
        "installed it refuse to go back, so publish a higher version";
    EXPECT_EQ(publish(scratch, "1.9.9", package).err, belowRelease + " (--force to publish it all the same)\n");
    const RunResult signed999 =
        publishTool({"sign", "--key", scratch / "release.key", "--version", "1.9.9", "--artifact",
                     "releases/1.9.9/client.zip=" + package, "--out", scratch / "cdn/stable.json"});
    EXPECT_EQ(signed999.err, belowRelease + " (--force to sign it all the same)\n");
    EXPECT_FALSE(exists(scratch / "cdn/releases/1.9.9"));
    EXPECT_EQ(publish(scratch, "1.9.9", package, {"--force"}).status, 0);
}

TEST(Tool, PublishRefusesBeforeWritingToTheCdnFolder) {
    TestDir scratch;
    keygen(scratch, "release.key");
    const std::string good = packClient(scratch, "client");
    const std::string noBigUi = packClient(scratch, "small", "pellix/ui-big.zip");
    scratch.write("junk.zip", "not a zip");
    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{"1.4.0", noBigUi}, "lacks the required client file \"pellix/ui-big.zip\""},
        {{"1.4.0", scratch / "junk.zip"}, "the launcher would refuse the package"},
        {{"1.4.0", scratch / "missing.zip"}, "missing.zip"},
        {{"1.04.0", good}, "invalid stable version"},
        {{"1.4.0-rc.1", good}, "invalid stable version"},
        {{"1000000000.0.0", good}, "invalid stable version"},
    };
    for (const auto& [input, error] : cases) {
        const RunResult r = publish(scratch, input.first, input.second);
        EXPECT_EQ(r.status, 1) << error;
        EXPECT_NE(r.lastErrorLine().find(error), std::string::npos) << "want " << error << ", got " << r.err;
        EXPECT_EQ(filesBelow(scratch / "cdn"), std::vector<std::string>{}) << error;
    }
}

// The whole CDN folder, every file with its bytes, to show that nothing changed.
std::map<std::string, std::string> folderContents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const std::string& name : filesBelow(folder)) {
        const std::string path = folder + "/" + name;
        files[name] = std::filesystem::is_directory(path) ? "(folder)" : contents(path);
    }
    return files;
}

TEST(Tool, RefusesWhatWouldLockPlayersOutAndWritesNothing) {
    TestDir scratch;
    const std::string releasePublic = keygen(scratch, "release.key");
    const std::string otherPublic = keygen(scratch, "other.key");
    scratch.write("trust.txt", releasePublic + "\n");
    const std::string package = packClient(scratch, "client");
    ASSERT_EQ(publish(scratch, "1.4.0", package).status, 0);
    const std::string other = scratch / "other.key";
    const std::string cdn = scratch / "cdn";
    const std::string manifest = scratch / "cdn/stable.json";
    const std::string notSigned = "the key " + quote(other) + " did not sign " + quote(manifest) +
                                  "; launchers built with that key would refuse the release (--new-key if they "
                                  "were rebuilt)";
    const std::string notTrusted = "the key " + quote(other) +
                                   " is not the --trust-key the launchers have built in; they would refuse the release";
    const std::string notStored = "the key " + quote(other) + " is not the key " +
                                  quote(scratch / "cdn/trust-key.txt") +
                                  " the launchers have built in; they would refuse the release (--new-key if they "
                                  "were rebuilt)";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<std::string> publish15 = {"publish", "--version", "1.5.0", "--package", package};
    const auto with = [](std::vector<std::string> args, std::initializer_list<std::string> more) {
        args.insert(args.end(), more);
        return args;
    };
    const Case cases[] = {
        {with(publish15, {"--key", other, "--cdn", cdn}), notStored},
        {with(publish15, {"--key", other, "--cdn", cdn, "--trust-key", releasePublic}), notTrusted},
        // --trust-key wins over --new-key, and takes the build's key file too.
        {with(publish15, {"--key", other, "--cdn", cdn, "--new-key", "--trust-key", scratch / "trust.txt"}),
         notTrusted},
        {with(publish15, {"--key", scratch / "release.key", "--cdn", cdn + "s"}),
         "the CDN folder " + quote(cdn + "s") + " does not exist; give --init to start a new CDN"},
        {{"sign", "--key", other, "--version", "1.5.0", "--artifact", "releases/1.5.0/client.zip=" + package, "--out",
          manifest},
         notStored},
        {{"refresh", "--key", other, "--cdn", cdn}, notStored},
    };
    const auto before = folderContents(cdn);
    for (const Case& c : cases) {
        const RunResult r = publishTool(c.args);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_EQ(r.err, c.error + "\n");
        EXPECT_EQ(folderContents(cdn), before) << c.error;
        EXPECT_FALSE(exists(cdn + "s")) << c.error;
    }

    // Without trust-key.txt the manifest's signer is the trusted key, and a
    // folder holding neither names no key at all.
    const std::string stored = contents(cdn + "/trust-key.txt");
    std::filesystem::remove(cdn + "/trust-key.txt");
    const RunResult unsigned15 = publishTool(with(publish15, {"--key", other, "--cdn", cdn}));
    EXPECT_EQ(unsigned15.err, notSigned + "\n");
    std::filesystem::create_directory(scratch / "empty");
    const RunResult nothing =
        publishTool(with(publish15, {"--key", scratch / "release.key", "--cdn", scratch / "empty"}));
    EXPECT_EQ(nothing.err, quote(scratch / "empty") +
                               " holds no manifest and no trust-key.txt to check the key against; give --trust-key "
                               "with the launchers' ULMOR_TRUST_KEY\n");
    // With trust-key.txt a damaged manifest is no way round the key check.
    scratch.write("cdn/trust-key.txt", stored);
    const std::string good = contents(manifest);
    scratch.write("cdn/stable.json", "{\"payload\":");
    EXPECT_EQ(publishTool(with(publish15, {"--key", other, "--cdn", cdn})).err, notStored + "\n");
    scratch.write("cdn/stable.json", good);

    // The matching key passes either check; --new-key lets a rebuilt
    // launcher's key take over, after which the old key is the stranger.
    EXPECT_EQ(publish(scratch, "1.5.0", package, {"--trust-key", releasePublic}).status, 0);
    const RunResult rotated = publishTool(with(publish15, {"--key", other, "--cdn", cdn, "--new-key"}));
    ASSERT_EQ(rotated.status, 0) << describe(rotated);
    EXPECT_EQ(publishTool({"verify", "--public-key", otherPublic, manifest}).status, 0);
    EXPECT_EQ(publish(scratch, "1.5.0", package, {}).status, 1);
}

std::vector<std::string> launcherOptions(const std::string& file, const std::string& version,
                                         const std::string& platform) {
    return {"--launcher", file, "--launcher-version", version, "--launcher-platform", platform};
}

TEST(Tool, PublishListsLauncherBuildsAndKeepsThemListed) {
    TestDir scratch;
    const std::string publicKey = keygen(scratch, "release.key");
    const std::string package = packClient(scratch, "client");
    const std::string linuxBuild = scratch.write("linux-build", std::string("\x7f"
                                                                            "ELF linux build"));
    const std::string windowsBuild = scratch.write("windows-build", "MZ windows build");
    std::vector<std::string> both = launcherOptions(linuxBuild, "2.0.0", "linux-x64");
    std::ranges::copy(launcherOptions(windowsBuild, "2.0.0", "windows-x64"), std::back_inserter(both));
    both.emplace_back("--init");
    const RunResult first = publish(scratch, "1.4.0", package, both);
    ASSERT_EQ(first.status, 0) << describe(first);
    EXPECT_NE(first.out.find("launcher 2.0.0 for windows-x64 as launcher/2.0.0/windows-x64/ulmor-launcher.exe (16 "
                             "bytes, SHA-256 "),
              std::string::npos)
        << first.out;
    EXPECT_EQ(contents(scratch / "cdn/launcher/2.0.0/linux-x64/ulmor-launcher"), contents(linuxBuild));
    EXPECT_EQ(contents(scratch / "cdn/launcher/2.0.0/windows-x64/ulmor-launcher.exe"), contents(windowsBuild));

    // A client release without builds of its own keeps those listed.
    const RunResult next = publish(scratch, "1.5.0", package, {});
    ASSERT_EQ(next.status, 0) << describe(next);
    EXPECT_NE(next.out.find("keeping launcher/2.0.0/linux-x64/ulmor-launcher, listed in stable.json\n"),
              std::string::npos)
        << next.out;
    const RunResult verified = publishTool({"verify", "--public-key", publicKey, scratch / "cdn/stable.json"});
    ASSERT_EQ(verified.status, 0) << describe(verified);
    for (const std::string path : {"launcher/2.0.0/linux-x64/ulmor-launcher",
                                   "launcher/2.0.0/windows-x64/ulmor-launcher.exe", "releases/1.5.0/client.zip"}) {
        EXPECT_NE(verified.out.find("\"path\":\"" + path + "\""), std::string::npos) << path << verified.out;
    }

    const std::string other = scratch.write("other-build", std::string("\x7f"
                                                                       "ELF another build"));
    std::vector<std::string> twice = launcherOptions(linuxBuild, "3.0.0", "linux-x64");
    std::ranges::copy(launcherOptions(linuxBuild, "3.0.0", "linux-x64"), std::back_inserter(twice));
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--launcher", linuxBuild, "--launcher-version", "3.0.0"},
         "each --launcher needs its own --launcher-version and --launcher-platform"},
        {launcherOptions(linuxBuild, "3.0", "linux-x64"), "--launcher-version \"3.0\": invalid stable version"},
        {launcherOptions(linuxBuild, "3.0.0", "macos-arm64"), "is none of windows-x64, linux-x64"},
        {launcherOptions(windowsBuild, "3.0.0", "linux-x64"), "is no linux-x64 program"},
        {launcherOptions(linuxBuild, "3.0.0", "windows-x64"), "is no windows-x64 program"},
        {twice, "the launcher 3.0.0 for linux-x64 is given twice"},
        {launcherOptions(other, "2.0.0", "linux-x64"), "already holds another launcher build"},
    };
    const auto before = folderContents(scratch / "cdn");
    for (const auto& [extra, error] : refused) {
        const RunResult r = publish(scratch, "1.6.0", package, extra);
        EXPECT_EQ(r.status, 1) << error;
        EXPECT_NE(r.lastErrorLine().find(error), std::string::npos) << "want " << error << ", got " << r.err;
        EXPECT_EQ(folderContents(scratch / "cdn"), before) << error;
    }
}

// The rotation routine: the next key is made, added to trust-key.txt once
// launchers trust it, and signs from then on; the retired key signs nothing.
TEST(Tool, TheNextKeyJoinsTheSetAndRetiresTheOldOne) {
    TestDir scratch;
    const std::string first = keygen(scratch, "release.key");
    const RunResult made = publishTool({"keygen", "--out", scratch / "next.key", "--key-id", "ulmor-stable-2"});
    ASSERT_EQ(made.status, 0) << describe(made);
    ASSERT_TRUE(made.out.starts_with("ulmor-stable-2=")) << made.out;
    const std::string second = made.out.substr(15, made.out.size() - 16);
    EXPECT_EQ(publishTool({"keygen", "--out", scratch / "bad.key", "--key-id", "ulmor-stable-0"}).status, 2);

    const std::string package = packClient(scratch, "client");
    ASSERT_EQ(publish(scratch, "1.4.0", package).status, 0);
    EXPECT_EQ(contents(scratch / "cdn/trust-key.txt"), first + "\n") << "one key keeps the one-key form";
    const std::vector<std::string> next = {"--key", scratch / "next.key", "--key-id", "ulmor-stable-2"};
    const auto publishNext = [&](const std::string& version, std::vector<std::string> extra) {
        extra.insert(extra.begin(), next.begin(), next.end());
        std::vector<std::string> args = {"publish", "--version", version,        "--package",
                                         package,   "--cdn",     scratch / "cdn"};
        args.insert(args.end(), extra.begin(), extra.end());
        return publishTool(args);
    };

    const RunResult unknown = publishNext("1.5.0", {});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "ulmor-stable-2 is not among " + quote(scratch / "cdn/trust-key.txt") +
                               "; launchers built without it would refuse the release (--add-key once launchers "
                               "built with ULMOR_NEXT_TRUST_KEYS=ulmor-stable-2=" +
                               second + " are out)\n");
    const RunResult numbered = publishTool({"publish", "--version", "1.5.0", "--package", package, "--cdn",
                                            scratch / "cdn", "--key", scratch / "next.key", "--add-key"});
    EXPECT_EQ(numbered.status, 1) << "the next key needs the next number";
    EXPECT_EQ(numbered.err, "the key " + quote(scratch / "next.key") + " is not the key " +
                                quote(scratch / "cdn/trust-key.txt") +
                                " the launchers have built in; they would refuse the release (--new-key if they were "
                                "rebuilt)\n");

    const RunResult added = publishNext("1.5.0", {"--add-key"});
    ASSERT_EQ(added.status, 0) << describe(added);
    EXPECT_NE(added.out.find("added ulmor-stable-2 to "), std::string::npos) << added.out;
    EXPECT_EQ(contents(scratch / "cdn/trust-key.txt"), "ulmor-stable-1=" + first + "\nulmor-stable-2=" + second + "\n");
    EXPECT_EQ(publishTool({"verify", "--public-key", second, "--key-id", "ulmor-stable-2", scratch / "cdn/stable.json"})
                  .status,
              0);

    // Launchers that verified 1.5.0 refuse key 1 for good: so does the tool.
    const RunResult retired = publish(scratch, "1.6.0", package, {});
    EXPECT_EQ(retired.status, 1);
    EXPECT_EQ(retired.err, quote(scratch / "cdn/stable.json") +
                               " is signed as ulmor-stable-2: launchers that verified it refuse ulmor-stable-1 and "
                               "every lower key for good; sign with ulmor-stable-2 or a later key\n");
    EXPECT_EQ(publishNext("1.6.0", {}).status, 0);
    EXPECT_EQ(publishNext("1.6.0", {"--trust-key", scratch / "cdn/trust-key.txt"}).status, 0) << "the set as a file";

    // The development channel has a manifest of its own beside the stable one.
    const RunResult development = publishNext("1.7.0", {"--channel", "development"});
    ASSERT_EQ(development.status, 0) << describe(development);
    EXPECT_EQ(publishTool({"verify", "--public-key", second, "--key-id", "ulmor-stable-2", "--channel", "development",
                           scratch / "cdn/development.json"})
                  .status,
              0);
    const RunResult stable =
        publishTool({"verify", "--public-key", second, "--key-id", "ulmor-stable-2", scratch / "cdn/stable.json"});
    EXPECT_NE(stable.out.find("\"version\":\"1.6.0\""), std::string::npos) << stable.out;
}

TEST(Tool, EveryCommandExplainsEachOfItsOptions) {
    for (const std::string command :
         {"keygen", "public-key", "sign", "verify", "package", "publish", "refresh", "check", "upload"}) {
        const RunResult r = publishTool({command, "--help"});
        ASSERT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.err, "");
        const std::string usage = r.out.substr(0, r.out.find('\n'));
        EXPECT_TRUE(usage.starts_with("usage: ulmor-publish " + command + " ")) << r.out;
        // Every option of the usage line has a line of its own below it.
        for (std::size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
            const std::string option = usage.substr(at, usage.find_first_of(" ]|=", at) - at);
            EXPECT_NE(r.out.find("\n  " + option + " "), std::string::npos) << command << " " << option;
        }
    }
}

TEST(Tool, PublicKeyPrintsWhatKeygenPrinted) {
    TestDir scratch;
    const std::string publicKey = keygen(scratch, "release.key");
    const RunResult r = publishTool({"public-key", "--key", scratch / "release.key"});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, publicKey + "\n");
    scratch.write("not.key", "hello");
    const RunResult bad = publishTool({"public-key", "--key", scratch / "not.key"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
}

TEST(Tool, RefreshSignsTheSameReleaseWithANewValidity) {
    TestDir scratch;
    const std::string publicKey = keygen(scratch, "release.key");
    const std::string package = packClient(scratch, "client");
    ASSERT_EQ(publish(scratch, "1.4.0", package, {"--init", "--valid-for", "1h"}).status, 0);
    const std::string manifest = scratch / "cdn/stable.json";
    const auto verifyIn = [&](int days) {
        const auto at = std::chrono::system_clock::now() + std::chrono::days(days);
        const std::string text = updater::formatRfc3339(updater::Time::fromSystemClock(at));
        return publishTool({"verify", "--public-key", publicKey, "--at", text, manifest});
    };
    const RunResult before = verifyIn(0);
    ASSERT_EQ(before.status, 0);
    EXPECT_EQ(verifyIn(1).status, 1);

    const RunResult r = publishTool({"refresh", "--key", scratch / "release.key", "--cdn", scratch / "cdn"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(r.out.starts_with("refreshed 1.4.0, valid until ")) << r.out;
    const RunResult after = verifyIn(29);
    ASSERT_EQ(after.status, 0) << describe(after);
    // Only the times differ.
    const auto withoutTimes = [](const std::string& text) {
        return text.substr(0, text.find("\"issued_at\"")) + text.substr(text.find("\"key_id\""));
    };
    EXPECT_EQ(withoutTimes(after.out), withoutTimes(before.out));

    // A package that no longer matches, or no manifest at all, is refused.
    const std::string refreshed = contents(manifest);
    scratch.write("cdn/releases/1.4.0/client.zip", "truncated");
    const RunResult changed = publishTool({"refresh", "--key", scratch / "release.key", "--cdn", scratch / "cdn"});
    EXPECT_EQ(changed.status, 1);
    EXPECT_EQ(changed.err,
              "the CDN folder's releases/1.4.0/client.zip is not the file stable.json names; publish again\n");
    EXPECT_EQ(contents(manifest), refreshed);
    const RunResult none = publishTool({"refresh", "--key", scratch / "release.key", "--cdn", scratch / "nothing"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, quote(scratch / "nothing/stable.json") + " holds no manifest to refresh\n");
}

// Bytes that do not compress, so a patch is small only when it leaves them out.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Release 1.0.0 and, in "next", 1.1.0 with one file changed, one renamed,
// one added and one removed.
void writeTwoReleases(const TestDir& scratch) {
    ulmor::testing::writeClientFolder(scratch, "client");
    scratch.write("client/pellix/assets.bin", noise(200000, 1));
    scratch.write("client/pellix/old.txt", "dropped in 1.1.0");
    std::filesystem::copy(scratch / "client", scratch / "next", std::filesystem::copy_options::recursive);
    scratch.write("next/lineup.json", "lineup of 1.1.0");
    std::filesystem::rename(scratch / "next/pellix/assets.bin", scratch / "next/pellix/assets-1.bin");
    std::filesystem::remove(scratch / "next/pellix/old.txt");
    scratch.write("next/pellix/added.txt", "new in 1.1.0");
}

std::string packFolder(const TestDir& scratch, const std::string& name) {
    const RunResult r = publishTool({"package", "--from", scratch / name, "--out", scratch / (name + ".zip")});
    EXPECT_EQ(r.status, 0) << describe(r);
    return scratch / (name + ".zip");
}

TEST(Tool, PublishWritesSignedPatchesThatRebuildTheNewRelease) {
    TestDir scratch;
    const std::string publicKey = keygen(scratch, "release.key");
    writeTwoReleases(scratch);
    ASSERT_EQ(publish(scratch, "1.0.0", packFolder(scratch, "client")).status, 0);
    const std::string next = packFolder(scratch, "next");
    const RunResult r = publish(scratch, "1.1.0", next, {"--patch-from", "1.0.0"});
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::string patch = scratch / "cdn/releases/1.1.0/patch-from-1.0.0.zip";
    ASSERT_TRUE(exists(patch));
    EXPECT_LT(std::filesystem::file_size(patch), 20000U) << "the unchanged and renamed bytes stay out";

    const RunResult verified = publishTool({"verify", "--public-key", publicKey, scratch / "cdn/stable.json"});
    ASSERT_EQ(verified.status, 0) << describe(verified);
    EXPECT_NE(verified.out.find("{\"path\":\"releases/1.1.0/patch-from-1.0.0.zip\",\"size\":" +
                                std::to_string(std::filesystem::file_size(patch))),
              std::string::npos)
        << verified.out;

    // What a launcher with 1.0.0 builds from the patch is the unpacked 1.1.0.
    ASSERT_TRUE(package::unpack(scratch / "cdn/releases/1.0.0/client.zip", scratch / "old-tree"));
    ASSERT_TRUE(package::unpack(next, scratch / "full-tree"));
    auto oldSha = crypto::sha256Hex(contents(scratch / "cdn/releases/1.0.0/client.zip"));
    ASSERT_TRUE(oldSha);
    const std::string oldTree = scratch / "old-tree";
    const Status applied = package::applyPatch(patch, {"1.0.0", *oldSha, oldTree}, scratch / "patched-tree");
    ASSERT_TRUE(applied) << applied.error().text();
    EXPECT_EQ(folderContents(scratch / "patched-tree"), folderContents(scratch / "full-tree"));

    // Publishing 1.1.0 again without the patch options keeps its patch; one
    // whose file is gone from the folder is dropped, saying so.
    const std::string listed = verified.out.substr(verified.out.find("\"artifacts\""));
    const RunResult again = publish(scratch, "1.1.0", next, {});
    ASSERT_EQ(again.status, 0) << describe(again);
    EXPECT_NE(again.out.find("keeping releases/1.1.0/patch-from-1.0.0.zip, listed in stable.json\n"), std::string::npos)
        << again.out;
    EXPECT_TRUE(publishTool({"verify", "--public-key", publicKey, scratch / "cdn/stable.json"}).out.ends_with(listed));
    std::filesystem::remove(patch);
    const RunResult dropped = publish(scratch, "1.1.0", next, {});
    ASSERT_EQ(dropped.status, 0) << describe(dropped);
    EXPECT_NE(dropped.out.find("dropping releases/1.1.0/patch-from-1.0.0.zip: the CDN folder no longer holds the "
                               "file stable.json lists\n"),
              std::string::npos)
        << dropped.out;
}

TEST(Tool, PublishPicksPatchSourcesAndRefusesOnesTheCdnLacks) {
    TestDir scratch;
    keygen(scratch, "release.key");
    writeTwoReleases(scratch);
    const std::string client = packFolder(scratch, "client");
    const std::string next = packFolder(scratch, "next");
    for (const char* version : {"1.0.0", "1.0.1", "1.0.2"}) ASSERT_EQ(publish(scratch, version, client).status, 0);
    const auto before = folderContents(scratch / "cdn");

    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--patch-from", "0.9.0"}, "--patch-from 0.9.0: the CDN folder holds no \"releases/0.9.0/client.zip\""},
        {{"--patch-from", "1.1.0"}, "--patch-from 1.1.0: not below the version being published"},
        {{"--patch-from", "1.0"}, "--patch-from 1.0: invalid stable version"},
    };
    for (const auto& [options, error] : refused) {
        const RunResult r = publish(scratch, "1.1.0", next, options);
        EXPECT_EQ(r.status, 1) << error;
        EXPECT_EQ(r.lastErrorLine(), error) << r.err;
        EXPECT_EQ(folderContents(scratch / "cdn"), before) << error;
    }
    const RunResult badCount = publish(scratch, "1.1.0", next, {"--patch-from-last", "two"});
    EXPECT_EQ(badCount.status, 2);
    EXPECT_NE(badCount.err.find("--patch-from-last: expected a count of releases, not \"two\""), std::string::npos)
        << badCount.err;
    EXPECT_EQ(folderContents(scratch / "cdn"), before);

    const RunResult r = publish(scratch, "1.1.0", next, {"--patch-from-last", "2", "--patch-from", "1.0.2"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(filesBelow(scratch / "cdn/releases/1.1.0"),
              (std::vector<std::string>{"client.zip", "patch-from-1.0.1.zip", "patch-from-1.0.2.zip"}));
}

TEST(Tool, PublishLeavesOutAPatchThatSavesTooLittle) {
    TestDir scratch;
    keygen(scratch, "release.key");
    writeTwoReleases(scratch);
    ASSERT_EQ(publish(scratch, "1.0.0", packFolder(scratch, "client")).status, 0);
    scratch.write("next/pellix/assets-1.bin", noise(200000, 2));
    const RunResult r = publish(scratch, "1.1.0", packFolder(scratch, "next"), {"--patch-from", "1.0.0"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("no patch from 1.0.0: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" bytes, not below 60% of the client package\n"), std::string::npos) << r.out;
    EXPECT_EQ(filesBelow(scratch / "cdn/releases/1.1.0"), std::vector<std::string>{"client.zip"});
}

// A large file changed in one place: the per-file patch would carry all of
// it and is left out before it is built; the delta carries the change.
TEST(Tool, PublishListsADeltaWhereOnlyPartsOfAFileChanged) {
    TestDir scratch;
    keygen(scratch, "release.key");
    writeTwoReleases(scratch);
    ASSERT_EQ(publish(scratch, "1.0.0", packFolder(scratch, "client")).status, 0);
    std::string changed = noise(200000, 1);
    changed.insert(123456, "inserted in 1.1.0");
    scratch.write("next/pellix/assets-1.bin", changed);
    const RunResult r = publish(scratch, "1.1.0", packFolder(scratch, "next"), {"--patch-from", "1.0.0"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("no patch from 1.0.0: about "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("delta from 1.0.0 as releases/1.1.0/delta-from-1.0.0.zip ("), std::string::npos) << r.out;
    EXPECT_EQ(filesBelow(scratch / "cdn/releases/1.1.0"),
              (std::vector<std::string>{"client.zip", "delta-from-1.0.0.zip"}));
    EXPECT_LT(std::filesystem::file_size(scratch / "cdn/releases/1.1.0/delta-from-1.0.0.zip"), 40000U);
}

}  // namespace
}  // namespace ulmor::publish

namespace ulmor::publish {
namespace {

// The payload of the CDN folder's file, "" when it is no manifest.
std::string payloadIn(const TestDir& scratch, const std::string& name) { return payloadOf(contents(scratch / name)); }

bool lists(const std::string& payload, const std::string& path) {
    return payload.contains("\"path\":\"" + path + "\"");
}

TEST(Tool, RolloutStagesAReleaseThenWidensHaltsAndCompletesIt) {
    TestDir scratch;
    const std::string publicKey = keygen(scratch, "release.key");
    ASSERT_EQ(publish(scratch, "1.1.0", packClient(scratch, "client")).status, 0);
    const std::string next = packClient(scratch, "next");
    const auto rollout = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"rollout", "--key", scratch / "release.key", "--cdn", scratch / "cdn"});
        return publishTool(args);
    };

    // Below the stable release nothing is staged, even with --force.
    const auto before = folderContents(scratch / "cdn");
    const RunResult lower = publish(scratch, "1.0.5", next, {"--rollout", "10", "--force"});
    EXPECT_EQ(lower.lastErrorLine(),
              "the staged release 1.0.5 must be above the stable release 1.1.0 that stable.json keeps naming");
    EXPECT_EQ(folderContents(scratch / "cdn"), before);
    EXPECT_EQ(rollout({"--halt"}).lastErrorLine(),
              quote(scratch / "cdn/stable.json") + " stages no release; publish --rollout P stages one");

    const RunResult staged = publish(scratch, "1.2.0", next, {"--rollout", "10"});
    ASSERT_EQ(staged.status, 0) << describe(staged);
    EXPECT_TRUE(staged.out.starts_with("staged 1.2.0 for 10% of players as rollout/10/stable.json\n")) << staged.out;
    const std::string outer = payloadIn(scratch, "cdn/stable.json");
    EXPECT_TRUE(outer.contains("\"version\":\"1.1.0\"")) << outer;
    const std::string stagedBytes = contents(scratch / "cdn/rollout/10/stable.json");
    EXPECT_TRUE(outer.contains("{\"path\":\"rollout/10/stable.json\",\"size\":" + std::to_string(stagedBytes.size()) +
                               ",\"sha256\":\"" + *crypto::sha256Hex(stagedBytes) + "\"}"))
        << outer;
    const RunResult verified =
        publishTool({"verify", "--public-key", publicKey, scratch / "cdn/rollout/10/stable.json"});
    EXPECT_TRUE(verified.out.contains("\"version\":\"1.2.0\"")) << describe(verified);

    const RunResult widened = rollout({"--to", "50"});
    EXPECT_EQ(widened.out, "staged 1.2.0 for 50% of players (was 10%); the others keep 1.1.0\n") << describe(widened);
    EXPECT_TRUE(lists(payloadIn(scratch, "cdn/stable.json"), "rollout/50/stable.json"));
    EXPECT_FALSE(lists(payloadIn(scratch, "cdn/stable.json"), "rollout/10/stable.json"));
    // A refresh signs both manifests again, the share unchanged.
    const std::string widenedFirst = contents(scratch / "cdn/rollout/50/stable.json");
    ASSERT_EQ(publishTool({"refresh", "--key", scratch / "release.key", "--cdn", scratch / "cdn", "--valid-for", "20d"})
                  .status,
              0);
    EXPECT_NE(contents(scratch / "cdn/rollout/50/stable.json"), widenedFirst);
    const RunResult status = publishTool({"status", "--cdn", scratch / "cdn"});
    EXPECT_TRUE(status.out.contains("\n  staged 1.2.0 for 50% of players (rollout/50/stable.json)\n")) << status.out;

    // Only the file stable.json lists is signed again.
    const std::string widenedBytes = contents(scratch / "cdn/rollout/50/stable.json");
    scratch.write("cdn/rollout/50/stable.json", widenedBytes + " ");
    EXPECT_EQ(rollout({"--halt"}).lastErrorLine(),
              "the CDN folder's rollout/50/stable.json is not the file stable.json names; publish again");
    scratch.write("cdn/rollout/50/stable.json", widenedBytes);

    const RunResult halted = rollout({"--halt"});
    EXPECT_EQ(halted.out,
              "halted the rollout of 1.2.0: no new player gets it; players who have it keep it until a stable "
              "release above it is published\n")
        << describe(halted);
    const std::string afterHalt = payloadIn(scratch, "cdn/stable.json");
    EXPECT_TRUE(afterHalt.contains("\"version\":\"1.1.0\"") && !afterHalt.contains("rollout/")) << afterHalt;

    // A halted release stays in the folder, to resume or complete.
    EXPECT_EQ(rollout({"--halt"}).lastErrorLine(), "the rollout of 1.2.0 is halted already");
    const RunResult completed = rollout({"--complete"});
    EXPECT_EQ(completed.out, "completed the rollout: 1.2.0 is the stable release for every player\n")
        << describe(completed);
    const std::string stable = payloadIn(scratch, "cdn/stable.json");
    EXPECT_TRUE(stable.contains("\"version\":\"1.2.0\"") && lists(stable, "releases/1.2.0/client.zip") &&
                !stable.contains("rollout/"))
        << stable;
    EXPECT_EQ(rollout({"--to", "20"}).lastErrorLine(),
              quote(scratch / "cdn/stable.json") + " stages no release; publish --rollout P stages one");

    // A stable release published over a staged one says that the rollout ends.
    const std::string third = packClient(scratch, "third");
    ASSERT_EQ(publish(scratch, "1.3.0", third, {"--rollout", "10"}).status, 0);
    EXPECT_TRUE(publish(scratch, "1.3.0", third, {})
                    .out.starts_with("stable.json no longer stages rollout/10/stable.json (players who have that "
                                     "release keep it until a stable "
                                     "release passes it)\n"));

    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"--to", "0"}, {"--to", "100"}, {"--halt", "--complete"}, {}}) {
        EXPECT_EQ(rollout(wrong).status, 2) << wrong.size();
    }
}

}  // namespace
}  // namespace ulmor::publish
