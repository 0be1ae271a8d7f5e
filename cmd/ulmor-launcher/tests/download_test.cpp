/*
 * Drives downloadArtifact against an in-memory CDN and checks what it asked for, what it returned
 * and what it left on disk. A download test builds a root folder and a StandInCdn, arranges cuts
 * or altered headers before the call, then reads the CDN's request log and byte count. The partial
 * file is named by the SHA-256 of the expected bytes, so helpers find it from the content alone. A
 * second CDN over the same root plays a later run. The last tests check how the record beside the
 * partial is encoded and read back.
 */
#include "cmd/ulmor-launcher/download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "cmd/ulmor-launcher/partial_download.h"
#include "crypto/sha256.h"
#include "platform/fs.h"
#include "platform/http_range.h"
#include "platform/junction.h"
#include "tests/support/files.h"
#include "tests/support/junction_skip.h"
#include "tests/support/test_dir.h"

namespace ulmor::launcher {
namespace {

using testing::contents;
using testing::exists;
using testing::makeFifo;
using testing::TestDir;

constexpr std::size_t kKiB = std::size_t{1} << 10;
constexpr std::size_t kMiB = std::size_t{1} << 20;
// The expected URL is plain concatenation of this and kPath, so the trailing slash has to stay.
constexpr char kBase[] = "https://cdn.test/cdn/";
constexpr char kPath[] = "releases/1.4.0/client.zip";

// Bytes no two offsets of which repeat in a short cycle, so a shifted
// resume shows in the digest.
std::string fileOf(std::size_t size) {
    std::string bytes(size, '\0');
    // The generator is a 32-bit xorshift. Its seed must not be zero, because zero shifts and xors
    // to zero for ever and every byte would be the same. The fixed seed gives equal bytes for
    // equal sizes, and a shorter file is a prefix of a longer one.
    std::uint32_t x = 2463534242U;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// The digest is taken from the bytes passed in, so two files that differ in one byte give two
// artifacts and two partial names. A test that serves altered bytes must therefore build the
// artifact from the unaltered ones.
updater::Artifact artifactOf(const std::string& file) {
    return {kPath, static_cast<std::int64_t>(file.size()), *crypto::sha256Hex(file)};
}

// A response body over part of the stand-in's file: it ends, or breaks
// off like a cut connection, and may run a hook before each read.
class StandInBody final : public platform::HttpBody {
public:
    // Holds only a view of the bytes: the CDN's file must outlive the body and stay unchanged
    // while it is read.
    StandInBody(std::string_view bytes, std::optional<Error> cut, std::function<void()> onRead)
        : bytes_(bytes), cut_(std::move(cut)), onRead_(std::move(onRead)) {}
    Result<std::size_t> read(char* data, std::size_t size) override {
        // The hook runs before every read, including the last one that reports the end or the cut.
        // It can therefore change the CDN after the response headers have gone out but before the
        // next request.
        if (onRead_) onRead_();
        if (bytes_.empty()) {
            // The error comes only once the bytes before the cut have been handed over, so the
            // caller has them in hand when the connection breaks. Without an error, zero bytes
            // mean the end of the body.
            if (cut_) return fail(*cut_);
            return std::size_t{0};
        }
        // One read gives at most 64 KiB even into a larger buffer, so a 3 MiB file takes at least
        // 48 reads and hooks can act in the middle of a body.
        const std::size_t n = std::min({size, bytes_.size(), 64 * kKiB});
        bytes_.copy(data, n);
        bytes_.remove_prefix(n);
        return n;
    }
    Status close() override { return {}; }
    // With no length announced, a body that ends early without an error can be told from a whole
    // one only by comparing with the artifact's size.
    [[nodiscard]] std::optional<std::uint64_t> announcedLength() const override { return std::nullopt; }

private:
    std::string_view bytes_;
    std::optional<Error> cut_;
    std::function<void()> onRead_;
};

// The CDN as a server that honours Range and If-Range, with the faults a
// test asks for, and what it was asked and sent.
struct StandInCdn {
    explicit StandInCdn(std::string bytes) : file(std::move(bytes)) {}

    // Response bodies are views into this string, so it may be changed only while no body is being
    // read.
    std::string file;
    std::string etag = "\"v1\"";
    std::string lastModified = "Sat, 19 Dec 2026 07:00:00 GMT";
    bool honoursRange = true;
    // Per request: the body bytes sent before the connection breaks, or
    // before the body just ends, as a cut body without a length does.
    std::vector<std::optional<std::size_t>> cuts;
    bool cutsEndCleanly = false;
    // Requests, by number, that get no response at all.
    std::set<std::size_t> unreachable;
    // Rewrites a response before it goes out.
    std::function<void(std::size_t request, platform::HttpResponse&)> tamper;
    std::function<void()> onRead;

    std::vector<platform::HttpRequest> requests;
    std::uint64_t served = 0;

    // The returned source points back at this object, which must stay alive and in place for as
    // long as the source is used.
    ArtifactSource source() {
        return {kBase, {}, [this](std::string_view url, const platform::HttpRequest& request) {
                    EXPECT_EQ(url, std::string(kBase) + kPath);
                    return answer(request);
                }};
    }

    [[nodiscard]] std::string validator() const { return etag.starts_with('"') ? etag : lastModified; }

    Result<platform::HttpResponse> answer(const platform::HttpRequest& request) {
        // The number is taken before the request is logged, so the first request is 0. It indexes
        // cuts, unreachable and tamper alike.
        const std::size_t index = requests.size();
        requests.push_back(request);
        // Comes after the logging, so an unreachable request still counts in requests.size().
        if (unreachable.contains(index)) return fail(Error("Get: connection refused", ErrorKind::Transport));
        platform::HttpResponse response;
        std::string_view body = file;
        // If-Range holds an ETag or a date, compared with its own kind.
        const bool current = request.ifRange == (request.ifRange.starts_with('"') ? etag : lastModified);
        if (request.rangeFrom && honoursRange && current) {
            response.status = 206;
            // The last position in Content-Range is inclusive: a resume from 1048576 in a file of
            // 3145728 bytes is answered with "bytes 1048576-3145727/3145728".
            response.contentRange = "bytes " + std::to_string(*request.rangeFrom) + "-" +
                                    std::to_string(file.size() - 1) + "/" + std::to_string(file.size());
            // Requires a start no greater than the file's size; a larger one is undefined
            // behaviour for a string_view.
            body.remove_prefix(*request.rangeFrom);
        } else {
            response.status = 200;
        }
        response.etag = etag;
        response.lastModified = lastModified;
        // Runs after the headers are filled in and the body has been chosen, so it alters what the
        // response claims and not which bytes it carries.
        if (tamper) tamper(index, response);
        std::optional<Error> cut;
        if (index < cuts.size() && cuts[index]) {
            // A cut counts bytes of this response, not an offset in the file. After a first cut of
            // 1 MiB, a second cut of 2 MiB breaks off at offset 3 MiB.
            body = body.substr(0, *cuts[index]);
            if (!cutsEndCleanly) cut = Error("read: connection reset");
        }
        // Counts the bytes the response holds when it is built, whether or not the caller reads
        // them all.
        served += body.size();
        response.body = std::make_unique<StandInBody>(body, cut, onRead);
        return response;
    }
};

struct Recorder final : InstallEvents {
    std::vector<DownloadProgress> progress;
    void downloadProgress(const DownloadProgress& p) override { progress.push_back(p); }
};

Result<std::string> download(const TestDir& root, StandInCdn& cdn, InstallEvents& events, std::stop_token stop = {}) {
    return downloadArtifact(root.path(), artifactOf(cdn.file), cdn.source(), events, std::move(stop));
}

Result<std::string> download(const TestDir& root, StandInCdn& cdn) {
    InstallEvents quiet;
    return download(root, cdn, quiet);
}

// Takes the original contents, not what is on disk: the name stays the same when a test spoils the
// partial.
std::string partialPath(const TestDir& root, const std::string& file) {
    return root / (std::string(kPartialFolder) + "/" + artifactOf(file).SHA256);
}

// Gives 0 for a missing partial as well as for an empty one; tests that care about the difference
// ask exists() instead.
std::uintmax_t keptSize(const TestDir& root, const std::string& file) {
    const std::string partial = partialPath(root, file);
    return exists(partial) ? std::filesystem::file_size(partial) : 0;
}

// What a successful download leaves: the checked file, kept with its
// record until the installation no longer needs it, and nothing else.
void expectKeptWhole(const TestDir& root, const Result<std::string>& downloaded, const std::string& file,
                     const char* what = "") {
    // A failed ASSERT leaves only this helper and the calling test goes on. That is why callers
    // check the number of requests themselves before they index into them.
    ASSERT_TRUE(downloaded) << what << ": " << downloaded.error().text();
    EXPECT_EQ(*downloaded, partialPath(root, file)) << what;
    EXPECT_EQ(contents(*downloaded), file) << what;
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root / kPartialFolder)) {
        names.insert(entry.path().filename().string());
    }
    const std::string name = artifactOf(file).SHA256;
    // Comparing the whole set of names also catches leftovers, such as another release's partial
    // or a temporary file.
    EXPECT_EQ(names, (std::set<std::string>{name, name + ".json"})) << what;
}

// The sum of bytes served must equal the file's size, which shows that nothing is fetched twice,
// while the request log shows where each resume began and which validator it carried.
TEST(Download, ResumesWithinTheRunFromWhereTheCutLeftOff) {
    struct Case {
        const char* what;
        std::vector<std::optional<std::size_t>> cuts;
        std::string etag;
        std::string expectedValidator;
        bool endsCleanly = false;
        std::function<void(std::size_t, platform::HttpResponse&)> tamper;
    };
    // Must be the same text as StandInCdn's default lastModified, which the cases without a usable
    // ETag expect back in If-Range.
    const std::string lastModified = "Sat, 19 Dec 2026 07:00:00 GMT";
    const Case cases[] = {
        {"one cut", {kMiB + 5}, "\"v1\"", "\"v1\"", false, nullptr},
        {"three deadlines", {kMiB + 1, 2 * kMiB, kMiB + 7}, "\"v1\"", "\"v1\"", false, nullptr},
        {"a weak ETag: Last-Modified", {kMiB + 5}, "W/\"v1\"", lastModified, false, nullptr},
        {"no ETag: Last-Modified", {kMiB + 5}, "", lastModified, false, nullptr},
        {"bodies that end early without an error", {kMiB + 5, 2 * kMiB}, "\"v1\"", "\"v1\"", true, nullptr},
        {"an ETag that could not be sent back: Last-Modified",
         {kMiB + 5},
         "\"caf\xc3\xa9\"",
         lastModified,
         false,
         nullptr},
        {"the unit spelled Bytes",
         {kMiB + 5},
         "\"v1\"",
         "\"v1\"",
         false,
         [](std::size_t, platform::HttpResponse& r) {
             // Only a 206 carries a Content-Range here. The guard skips the first, plain response,
             // where the string is empty and has no character to overwrite.
             if (!r.contentRange.empty()) r.contentRange[0] = 'B';
         }},
    };
    for (const auto& c : cases) {
        TestDir root;
        StandInCdn cdn{fileOf(5 * kMiB + 3)};
        cdn.cuts = c.cuts;
        cdn.etag = c.etag;
        cdn.cutsEndCleanly = c.endsCleanly;
        cdn.tamper = c.tamper;
        expectKeptWhole(root, download(root, cdn), cdn.file, c.what);
        EXPECT_EQ(cdn.served, cdn.file.size()) << c.what << ": no byte twice";
        // Each cut costs one more request, and the request after the last entry in cuts runs to
        // the end.
        ASSERT_EQ(cdn.requests.size(), c.cuts.size() + 1) << c.what;
        EXPECT_FALSE(cdn.requests[0].rangeFrom) << c.what;
        std::uint64_t at = 0;
        for (std::size_t i = 1; i < cdn.requests.size(); ++i) {
            // Each resume must start at the sum of the cuts so far. For "three deadlines" the
            // starts are 1048577, then 3145729, then 4194312.
            at += *c.cuts[i - 1];
            EXPECT_EQ(cdn.requests[i].rangeFrom, at) << c.what;
            EXPECT_EQ(cdn.requests[i].ifRange, c.expectedValidator) << c.what;
        }
    }
}

TEST(Download, StartsOverWhenTheAnswerToARangeIsTheWholeFile) {
    struct Case {
        const char* what;
        std::function<void(StandInCdn&)> arrange;
    };
    // In both cases the second request carries a Range and is answered 200 with the whole file. In
    // the second case the first response has already gone out with "v1" when its first read
    // switches the CDN to "v2", so the If-Range sent later no longer matches.
    const Case cases[] = {
        {"Range ignored", [](StandInCdn& cdn) { cdn.honoursRange = false; }},
        {"validator changed", [](StandInCdn& cdn) { cdn.onRead = [&cdn] { cdn.etag = "\"v2\""; }; }},
    };
    for (const auto& c : cases) {
        TestDir root;
        StandInCdn cdn{fileOf(3 * kMiB)};
        cdn.cuts = {2 * kMiB};
        c.arrange(cdn);
        expectKeptWhole(root, download(root, cdn), cdn.file, c.what);
        ASSERT_EQ(cdn.requests.size(), 2U) << c.what;
        EXPECT_TRUE(cdn.requests[1].rangeFrom) << c.what;
        // The first 2 MiB are paid for twice: 2 MiB before the cut plus the whole 3 MiB makes 5
        // MiB.
        EXPECT_EQ(cdn.served, 2 * kMiB + cdn.file.size()) << c.what;
    }
}

// A range answer we cannot use costs the kept bytes, never the run: the
// file is asked for once more, whole and without Range.
TEST(Download, ARangeAnswerThatIsRefusedFetchesTheFileWholeOnce) {
    struct Case {
        const char* what;
        std::function<void(platform::HttpResponse&)> tamper;
    };
    const std::string size = std::to_string(3 * kMiB);
    // After the cut at 1 MiB the one acceptable range is "bytes 1048576-3145727/3145728". The
    // wrong ranges miss it narrowly: one byte too early, ending 1 MiB short, or one byte too long
    // with a total to match. The other cases leave the range right or absent and spoil the ETag,
    // the coding or the status.
    const Case cases[] = {
        {"206 with the wrong start",
         [&](platform::HttpResponse& r) { r.contentRange = "bytes 1048575-3145727/" + size; }},
        {"206 ending early", [&](platform::HttpResponse& r) { r.contentRange = "bytes 1048576-2097151/" + size; }},
        {"Content-Range past the size",
         [&](platform::HttpResponse& r) { r.contentRange = "bytes 1048576-3145728/3145729"; }},
        {"If-Range ignored: 206 of another file", [](platform::HttpResponse& r) { r.etag = "\"v2\""; }},
        {"no byte range at all", [](platform::HttpResponse& r) { r.contentRange = "bytes */3145728"; }},
        {"multipart/byteranges", [](platform::HttpResponse& r) { r.contentRange.clear(); }},
        {"206 gzip-coded", [](platform::HttpResponse& r) { r.decoded = true; }},
        {"416", [](platform::HttpResponse& r) { r.status = 416; }},
    };
    for (const auto& c : cases) {
        TestDir root;
        StandInCdn cdn{fileOf(3 * kMiB)};
        cdn.cuts = {kMiB};
        cdn.tamper = [&c](std::size_t request, platform::HttpResponse& r) {
            // Only request 1, the resume, is altered. Requests 0 and 2 get honest answers, so the
            // third can complete the file.
            if (request == 1) c.tamper(r);
        };
        expectKeptWhole(root, download(root, cdn), cdn.file, c.what);
        ASSERT_EQ(cdn.requests.size(), 3U) << c.what;
        EXPECT_TRUE(cdn.requests[1].rangeFrom) << c.what;
        EXPECT_FALSE(cdn.requests[2].rangeFrom) << c.what;
    }
}

TEST(Download, A206ToAPlainRequestIsRefused) {
    TestDir root;
    StandInCdn cdn{fileOf(3 * kMiB)};
    // No Range was asked for, so a 206 cannot be matched to any offset. It counts as a status
    // error, is not tried again and leaves no bytes behind.
    cdn.tamper = [](std::size_t, platform::HttpResponse& r) { r.status = 206; };
    const auto status = download(root, cdn);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "CDN HTTP 206");
    EXPECT_EQ(status.error().kind(), ErrorKind::Status);
    EXPECT_EQ(cdn.requests.size(), 1U);
    EXPECT_EQ(keptSize(root, cdn.file), 0U);
}

// Each case ends with the error of the request that was cut. They differ in how many requests were
// spent and in whether the partial remains for a later run.
TEST(Download, EndsWithTheRequestsErrorWhereResumingCannotHelp) {
    struct Case {
        const char* what;
        std::size_t size;
        std::function<void(StandInCdn&)> arrange;
        std::size_t requests;
        bool partialKept;
    };
    const Case cases[] = {
        {"no validator", 3 * kMiB,
         [](StandInCdn& cdn) {
             // A weak ETag cannot be used in If-Range, and with Last-Modified cleared nothing is
             // left to resume with. The 2 MiB received are enough progress, so it is the missing
             // validator that ends the download and drops the partial.
             cdn.etag = "W/\"weak\"";
             cdn.lastModified.clear();
             cdn.cuts = {2 * kMiB};
         },
         1, false},
        {"a trickle: under 1 MiB before the deadline", 3 * kMiB,
         [](StandInCdn& cdn) {
             // The second response brings 1048575 bytes, one short of 1 MiB. Only one byte of the
             // file is then still missing, yet no third request is made: too little progress in
             // one response ends the run, and the partial is kept.
             cdn.cuts = {2 * kMiB, kMiB - 1};
         },
         2, true},
        {"64 requests", 66 * kMiB, [](StandInCdn& cdn) { cdn.cuts.assign(66, std::optional<std::size_t>(kMiB)); }, 64,
         true},
        {"Range ignored, every response cut: a 200 ends range requests", 3 * kMiB,
         [](StandInCdn& cdn) {
             cdn.honoursRange = false;
             // The resume is answered 200 and cut again after 2 MiB. Although that is progress, no
             // third request follows, which stops a CDN without Range support from sending the
             // same bytes over and over.
             cdn.cuts.assign(66, std::optional<std::size_t>(2 * kMiB));
         },
         2, true},
    };
    for (const auto& c : cases) {
        TestDir root;
        StandInCdn cdn{fileOf(c.size)};
        c.arrange(cdn);
        const auto status = download(root, cdn);
        ASSERT_FALSE(status) << c.what;
        EXPECT_EQ(status.error().text(), "read: connection reset") << c.what;
        // The 66 MiB case gains exactly 1 MiB per response, enough to go on each time, so only the
        // limit of 64 stops it, with 2 MiB still missing.
        EXPECT_EQ(cdn.requests.size(), c.requests) << c.what;
        EXPECT_EQ(exists(partialPath(root, cdn.file)), c.partialKept) << c.what;
        // Bounds the traffic a failing download can cause. The costliest case for its size gets 2
        // MiB twice for a 3 MiB file, 4 MiB against a limit of 9.
        EXPECT_LE(cdn.served, 3 * c.size) << c.what;
    }
}

TEST(Download, ResumesInTheNextRunFromThePartialsEnd) {
    TestDir root;
    StandInCdn first{fileOf(3 * kMiB)};
    first.cuts = {kMiB + 9};
    // The resume within the run gets no response, which ends the run with a transport error and
    // leaves the 1048585 bytes before the cut on disk.
    first.unreachable = {1};
    const auto failed = download(root, first);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(ErrorKind::Transport));
    const std::string partial = partialPath(root, first.file);
    ASSERT_EQ(std::filesystem::file_size(partial), kMiB + 9);
    const auto record = decodePartialRecord(contents(partial + ".json"));
    ASSERT_TRUE(record) << record.error().text();
    EXPECT_EQ(record->URL, std::string(kBase) + kPath);
    EXPECT_EQ(record->Validator, "\"v1\"");
    EXPECT_EQ(record->Size, static_cast<std::int64_t>(first.file.size()));

    // A new CDN has the same default ETag, so the validator in the record still matches and the
    // range is honoured.
    StandInCdn next{first.file};
    Recorder events;
    expectKeptWhole(root, download(root, next, events), first.file);
    ASSERT_EQ(next.requests.size(), 1U);
    EXPECT_EQ(next.requests[0].rangeFrom, kMiB + 9);
    EXPECT_EQ(next.requests[0].ifRange, "\"v1\"");
    // Only the rest is sent: 3145728 - 1048585 = 2097143 bytes.
    EXPECT_EQ(next.served, first.file.size() - (kMiB + 9));
    ASSERT_FALSE(events.progress.empty());
    // Progress starts from the kept bytes, not from zero, so a resumed download does not appear to
    // begin again.
    EXPECT_GE(events.progress.front().done, kMiB + 9);
    EXPECT_EQ(events.progress.back().done, first.file.size());
    EXPECT_EQ(events.progress.back().total, first.file.size());
}

TEST(Download, ATamperedPartialFailsOnceAndTheNextRunStartsFromZero) {
    TestDir root;
    StandInCdn first{fileOf(3 * kMiB)};
    first.cuts = {2 * kMiB};
    first.unreachable = {1};
    ASSERT_FALSE(download(root, first));
    const std::string partial = partialPath(root, first.file);
    std::string kept = contents(partial);
    // Flipping one bit keeps the size and always changes the byte. Nothing shows until the digest
    // of the finished file is compared.
    kept[12345] = static_cast<char>(kept[12345] ^ 1);
    ASSERT_TRUE(platform::writeFile(partial, kept, 0600));

    StandInCdn second{first.file};
    const auto tampered = download(root, second);
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error().text(), "artifact size or SHA-256 mismatch");
    EXPECT_EQ(second.requests.size(), 1U) << "no second try within the run";
    // The bad bytes have to go together with the failure. If the partial stayed, each later run
    // would resume it and fail in the same way.
    EXPECT_FALSE(exists(root / kPartialFolder));

    StandInCdn third{first.file};
    expectKeptWhole(root, download(root, third), first.file);
    ASSERT_EQ(third.requests.size(), 1U);
    EXPECT_FALSE(third.requests[0].rangeFrom);
}

TEST(Download, KeepsNothingOfOtherDownloads) {
    struct Case {
        const char* what;
        std::string record;
    };
    const std::string file = fileOf(2 * kMiB);
    // The kept MiB is a true prefix of the file in every case, so only the record can be the
    // reason for starting at zero.
    const Case cases[] = {
        {"another URL", encodePartialRecord({"https://elsewhere.test/cdn/x.zip", "\"v1\"", 2 * kMiB})},
        {"another size", encodePartialRecord({std::string(kBase) + kPath, "\"v1\"", 2 * kMiB + 1})},
        {"a damaged record", "{\"URL\":"},
    };
    for (const auto& c : cases) {
        TestDir root;
        const std::string name = std::string(kPartialFolder) + "/" + artifactOf(file).SHA256;
        root.write(name, file.substr(0, kMiB));
        root.write(name + ".json", c.record);
        // Belongs to neither the artifact nor its record. The check of the folder's names in
        // expectKeptWhole fails if it survives.
        root.write(std::string(kPartialFolder) + "/0123abcd", "another release's bytes");
        StandInCdn cdn{file};
        expectKeptWhole(root, download(root, cdn), file, c.what);
        ASSERT_EQ(cdn.requests.size(), 1U) << c.what;
        EXPECT_FALSE(cdn.requests[0].rangeFrom) << c.what;
    }
}

TEST(PartialDownload, KeepsTheRegularFilesItIsToldToKeep) {
    TestDir root;
    const std::string folder = std::string(kPartialFolder) + "/";
    root.write(folder + "patch", "the patch's bytes");
    root.write(folder + "patch.json", "{}");
    root.write(folder + "stale", "an older release's bytes");
    ASSERT_TRUE(platform::createDirectory(root / (folder + "odd")));
    // "odd" is on the list but is a folder, so being named is not enough to be kept; "stale" is a
    // regular file that is not named. Both must go.
    const std::string keep[] = {"patch", "patch.json", "odd"};
    const std::string file = fileOf(kMiB);
    ASSERT_TRUE(PartialDownload::open(root.path(), artifactOf(file), std::string(kBase) + kPath, keep));
    EXPECT_EQ(contents(root / (folder + "patch")), "the patch's bytes");
    EXPECT_TRUE(exists(root / (folder + "patch.json")));
    EXPECT_FALSE(exists(root / (folder + "stale")));
    EXPECT_FALSE(exists(root / (folder + "odd"))) << "only a regular file is kept";
}

// A release root whose scratch state someone or something has changed,
// beside a folder outside the root that must come through every download
// untouched.
struct OddState {
    // Outside: short texts that a partial would keep and append to, a
    // record that would resume them, and a file of its own.
    OddState() {
        // The folder "kept" serves as a link target of its own, and its files as targets for the
        // bytes and the record.
        outside.write("kept/bytes", "outside's bytes");
        outside.write("kept/record", record());
        // Named just as in the partial folder, so if that folder is a link to here and gets
        // followed, the download finds a pair it could resume and would append to.
        outside.write(artifactOf(cdn.file).SHA256, "outside's bytes");
        outside.write(artifactOf(cdn.file).SHA256 + ".json", record());
        outside.write("own", "outside's own");
        // Taken last, after all files are in place; any later change outside the root shows as a
        // difference from it.
        before = testing::snapshot(outside.path());
    }
    [[nodiscard]] std::string folder() const { return root / kPartialFolder; }
    [[nodiscard]] std::string bytes() const { return folder() + "/" + artifactOf(cdn.file).SHA256; }
    [[nodiscard]] std::string recordPath() const { return bytes() + ".json"; }
    // A kept first MiB, with a record that resumes it.
    void keepFirstMiB(const std::string& padding = "") const {
        testing::writeWithFolders(bytes(), cdn.file.substr(0, kMiB));
        testing::writeWithFolders(recordPath(), record(padding));
    }
    [[nodiscard]] std::string record(const std::string& padding = "") const {
        std::string text = encodePartialRecord({std::string(kBase) + kPath, cdn.validator(), 3 * kMiB});
        // The padding goes in before the text's last character. Spaces there leave the JSON's
        // meaning alone and only make the record longer, so its size is the one thing a case
        // changes.
        return text.insert(text.size() - 1, padding);
    }

    TestDir root;
    TestDir outside;
    StandInCdn cdn{fileOf(3 * kMiB)};
    std::map<std::string, std::string> before;
};

#ifndef _WIN32
// Replaces `name` (kept first, when asked) by a symbolic link, a hard link
// or a FIFO.
using Maker = std::function<bool(const std::string&)>;
// Lays down a good partial with its record first and then replaces only `name`. When that is one
// of the two files, the other remains valid, so the planted link or FIFO is the one reason not to
// resume.
void plant(OddState& s, const std::string& name, const Maker& make) {
    s.keepFirstMiB();
    ASSERT_TRUE(platform::removeAll(name));
    ASSERT_TRUE(make(name)) << name;
}
Maker symlinkTo(std::string target) {
    // The target is moved into the returned function, which outlives the argument. The error_code
    // overload reports failure as false instead of throwing, so plant can name the path.
    return [target = std::move(target)](const std::string& name) {
        std::error_code error;
        std::filesystem::create_symlink(target, name, error);
        return !error;
    };
}
Maker hardLinkTo(std::string target) {
    return [target = std::move(target)](const std::string& name) {
        std::error_code error;
        std::filesystem::create_hard_link(target, name, error);
        return !error;
    };
}
#endif

// The launcher's own scratch state, whatever became of it, is repaired and
// never followed out of the root: the download installs, from the kept
// bytes where they are still good.
TEST(Download, RepairsItsScratchStateWithoutLeavingTheRoot) {
    struct Case {
        const char* what;
        std::function<void(OddState&)> arrange;
        bool resumes;
    };
    const Case cases[] = {
        {"a file named .partial", [](OddState& s) { testing::writeWithFolders(s.folder(), "odd"); }, false},
        {"a folder named like the bytes",
         [](OddState& s) {
             s.keepFirstMiB();
             ASSERT_TRUE(platform::removeAll(s.bytes()));
             // The folder has a child, so removing it takes a recursive delete; a plain remove
             // fails on a folder that is not empty.
             ASSERT_TRUE(platform::createDirectories(s.bytes() + "/inside"));
         },
         false},
        {"a record over 64 KiB", [](OddState& s) { s.keepFirstMiB(std::string(std::size_t{65} * 1024, ' ')); }, false},
        {"a record just under 64 KiB", [](OddState& s) { s.keepFirstMiB(std::string(std::size_t{60} * 1024, ' ')); },
         true},
#ifndef _WIN32
        {"a FIFO named .partial", [](OddState& s) { ASSERT_TRUE(makeFifo(s.folder())); }, false},
        {".partial a link to a folder outside", [](OddState& s) { plant(s, s.folder(), symlinkTo(s.outside.path())); },
         false},
        {"the bytes a link to a file outside",
         [](OddState& s) { plant(s, s.bytes(), symlinkTo(s.outside / "kept/bytes")); }, false},
        {"the bytes a link to a file outside, Range ignored",
         [](OddState& s) {
             plant(s, s.bytes(), symlinkTo(s.outside / "kept/bytes"));
             // If the link were followed and resumed, this CDN would answer with the whole file,
             // and starting over would write through the link. The snapshot would show that too.
             s.cdn.honoursRange = false;
         },
         false},
        {"the bytes a link to a folder outside",
         [](OddState& s) { plant(s, s.bytes(), symlinkTo(s.outside / "kept")); }, false},
        {"the bytes a hard link to a file outside",
         [](OddState& s) { plant(s, s.bytes(), hardLinkTo(s.outside / "kept/bytes")); }, false},
        {"the record a link to one outside",
         [](OddState& s) { plant(s, s.recordPath(), symlinkTo(s.outside / "kept/record")); }, false},
        {"the record a link to /dev/zero", [](OddState& s) { plant(s, s.recordPath(), symlinkTo("/dev/zero")); },
         false},
        {"the bytes a FIFO", [](OddState& s) { plant(s, s.bytes(), makeFifo); }, false},
        {"the record a FIFO", [](OddState& s) { plant(s, s.recordPath(), makeFifo); }, false},
#endif
    };
    for (const auto& c : cases) {
        OddState state;
        c.arrange(state);
        expectKeptWhole(state.root, download(state.root, state.cdn), state.cdn.file, c.what);
        EXPECT_EQ(testing::snapshot(state.outside.path()), state.before) << c.what;
        ASSERT_FALSE(state.cdn.requests.empty()) << c.what;
        // Whether the first request has a Range tells if the kept bytes were used. Only the record
        // just under the limit resumes: 60 KiB of padding plus the short record stays below 65536
        // bytes, while 65 KiB alone is 66560.
        EXPECT_EQ(state.cdn.requests[0].rangeFrom.has_value(), c.resumes) << c.what;
    }
}

// The same for junctions, where the system can make them.
TEST(Download, NeverFollowsAJunctionInItsScratchState) {
    struct Case {
        const char* what;
        std::function<std::string(const OddState&)> at;
        std::string target;
    };
    // A junction can point only to a folder, so the bytes and the record are aimed at "kept" and
    // not at the files in it.
    const Case cases[] = {
        {".partial", [](const OddState& s) { return s.folder(); }, ""},
        {"the bytes", [](const OddState& s) { return s.bytes(); }, "kept"},
        {"the record", [](const OddState& s) { return s.recordPath(); }, "kept"},
    };
    for (const auto& c : cases) {
        OddState state;
        state.keepFirstMiB();
        const std::string at = c.at(state);
        // The path must be free before the junction is made. For the partial folder this also
        // removes the bytes and the record just written.
        ASSERT_TRUE(platform::removeAll(at));
        ASSERT_OK_OR_SKIP_WITHOUT_JUNCTIONS(platform::createJunction(at, state.outside / c.target));
        expectKeptWhole(state.root, download(state.root, state.cdn), state.cdn.file, c.what);
        EXPECT_EQ(testing::snapshot(state.outside.path()), state.before) << c.what;
    }
}

TEST(Download, AStopEndsItWithTheCancellationAndKeepsThePartial) {
    TestDir root;
    StandInCdn cdn{fileOf(3 * kMiB)};
    std::stop_source stop;
    std::size_t reads = 0;
    cdn.onRead = [&] {
        // The file needs at least 48 reads, so the 20th falls well inside it. By then at most 20 *
        // 64 KiB = 1310720 bytes have been handed over, and the partial must end up neither empty
        // nor whole.
        if (++reads == 20) stop.request_stop();
    };
    InstallEvents quiet;
    const auto status = download(root, cdn, quiet, stop.get_token());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(status.error().text(), cancelledError().text());
    // A cancellation is not treated like a cut: no resume is attempted within the run.
    EXPECT_EQ(cdn.requests.size(), 1U);
    EXPECT_GT(keptSize(root, cdn.file), 0U);
    EXPECT_LT(keptSize(root, cdn.file), cdn.file.size());
}

TEST(Download, AWholeKeptDownloadIsCheckedAgainAndUsedWithoutARequest) {
    struct Case {
        const char* what;
        std::function<void(StandInCdn&)> arrange;
    };
    // The case without a validator matters because a cut download without one keeps nothing,
    // whereas a whole file needs no resume and is kept all the same.
    const Case cases[] = {
        {"resumable", [](StandInCdn&) {}},
        {"without a validator",
         [](StandInCdn& cdn) {
             cdn.etag.clear();
             cdn.lastModified.clear();
         }},
    };
    for (const auto& c : cases) {
        TestDir root;
        StandInCdn first{fileOf(3 * kMiB)};
        c.arrange(first);
        expectKeptWhole(root, download(root, first), first.file, c.what);

        StandInCdn again{first.file};
        Recorder events;
        expectKeptWhole(root, download(root, again, events), first.file, c.what);
        // The digest check alone decides, so the CDN is not contacted, yet the progress still ends
        // at the full size.
        EXPECT_TRUE(again.requests.empty()) << c.what;
        ASSERT_FALSE(events.progress.empty()) << c.what;
        EXPECT_EQ(events.progress.back().done, first.file.size()) << c.what;
    }
}

TEST(Download, ASpoiledKeptDownloadIsDeletedAndDownloadedOnce) {
    TestDir root;
    StandInCdn first{fileOf(3 * kMiB)};
    ASSERT_TRUE(download(root, first));
    const std::string partial = partialPath(root, first.file);
    std::string kept = contents(partial);
    // The size stays right, so only the digest reveals the damage. The test relies on the
    // generated byte here not being zero already.
    kept[2 * kMiB] = '\0';  // a block the disk lost
    ASSERT_TRUE(platform::writeFile(partial, kept, 0600));

    StandInCdn second{first.file};
    expectKeptWhole(root, download(root, second), first.file);
    ASSERT_EQ(second.requests.size(), 1U);
    // Unlike a resumed partial that fails its check, a spoiled whole file has cost no request yet,
    // so the same run fetches it again, from zero.
    EXPECT_FALSE(second.requests[0].rangeFrom);

    // A CDN that then sends wrong bytes too ends the download after one request.
    ASSERT_TRUE(platform::writeFile(partial, kept, 0600));
    StandInCdn wrong{first.file};
    wrong.file[7] = static_cast<char>(~wrong.file[7]);
    InstallEvents quiet;
    // Calls downloadArtifact directly because the helper would take the digest from the altered
    // file and the wrong bytes would then match.
    const auto failed = downloadArtifact(root.path(), artifactOf(first.file), wrong.source(), quiet, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "artifact size or SHA-256 mismatch");
    // The one fresh download is spent after the spoiled file is dropped; a second mismatch ends
    // the run instead of looping.
    EXPECT_EQ(wrong.requests.size(), 1U);
    EXPECT_FALSE(exists(root / kPartialFolder));
}

// Follows a download as its listener: each time it is told, the file
// must hold the bytes of `file` (when given) up to the size told.
struct Follower final : ArrivalListener {
    explicit Follower(const std::string* file) : file_(file) {}
    void arrived(const std::string& path, std::uint64_t size) override {
        if (file_ != nullptr) {
            // Reads the file back by its path, so bytes that were announced but not yet written
            // make it fail. EXPECT_TRUE on the comparison keeps a failure from printing megabytes
            // of content.
            EXPECT_TRUE(contents(path).substr(0, size) == file_->substr(0, size)) << size;
        }
        told.push_back(size);
    }
    void replaced() override { told.push_back(kReplaced); }

    // No file here can have this size, so sizes and replacements share one list and their order is
    // kept.
    static constexpr std::uint64_t kReplaced = UINT64_MAX;
    std::vector<std::uint64_t> told;

private:
    // Not owned, and must outlive the follower. Null skips the comparison, for runs where the
    // bytes on disk are known to be wrong.
    const std::string* file_;
};

// Checks the order of the notifications through a few marks and leaves the sizes between them
// free, since how often the listener is told depends on the reads.
TEST(Download, TellsItsListenerHowFarTheBytesOnDiskGoAndWhenTheyAreReplaced) {
    using R = std::vector<std::uint64_t>;
    constexpr std::uint64_t kGone = Follower::kReplaced;
    constexpr std::uint64_t kFirstRead = 64 * kKiB;  // what the stand-in's body gives at a time
    const struct {
        const char* what;
        std::function<void(StandInCdn&)> arrange;
        R marks;  // sizes and replacements that must be told, in order, among the others
    } cases[] = {
        {"in one go", [](StandInCdn&) {}, {kFirstRead, 3 * kMiB}},
        {"resumed after a cut", [](StandInCdn& cdn) { cdn.cuts = {kMiB + 5}; }, {kMiB + 5, 3 * kMiB}},
        {"started over for a Range ignored",
         [](StandInCdn& cdn) {
             cdn.cuts = {2 * kMiB};
             cdn.honoursRange = false;
         },
         {2 * kMiB, kGone, kFirstRead, 3 * kMiB}},
    };
    for (const auto& c : cases) {
        TestDir root;
        StandInCdn cdn{fileOf(3 * kMiB)};
        c.arrange(cdn);
        Follower follower(&cdn.file);
        InstallEvents quiet;
        expectKeptWhole(root,
                        downloadArtifact(root.path(), artifactOf(cdn.file), cdn.source(), quiet, {}, {}, &follower),
                        cdn.file, c.what);
        auto at = follower.told.begin();
        for (const std::uint64_t mark : c.marks) {
            // Each search begins where the last mark was found. After a replacement, 64 KiB must
            // therefore appear again, which shows that the count restarted. The mark at 1 MiB + 5
            // needs the short read before a cut to be told too: 16 reads of 64 KiB, then 5 bytes.
            // Two equal marks in a row would match the same entry.
            at = std::find(at, follower.told.end(), mark);
            ASSERT_NE(at, follower.told.end()) << c.what << ": " << mark << " not told in order";
        }
        EXPECT_EQ(follower.told.back(), 3 * kMiB) << c.what;
        // Replacements must match in number as well, so a case without one in its marks fails if
        // the listener is told of any.
        EXPECT_EQ(std::count(follower.told.begin(), follower.told.end(), kGone),
                  std::count(c.marks.begin(), c.marks.end(), kGone))
            << c.what;
    }

    // Bytes kept whole from an earlier run are told at once; spoiled, they
    // are replaced.
    TestDir root;
    StandInCdn first{fileOf(3 * kMiB)};
    ASSERT_TRUE(download(root, first));
    InstallEvents quiet;
    Follower again(&first.file);
    ASSERT_TRUE(downloadArtifact(root.path(), artifactOf(first.file), first.source(), quiet, {}, {}, &again));
    // Exactly one notification, with the full size: no body is read, so there are no steps in
    // between.
    EXPECT_EQ(again.told, (R{3 * kMiB}));
    std::string spoiled = first.file;
    spoiled[kMiB] ^= 1;
    ASSERT_TRUE(platform::writeFile(partialPath(root, first.file), spoiled, 0600));
    // Compares nothing, because the first size is told while the spoiled bytes are still on disk.
    Follower afterSpoiling(nullptr);
    (void)downloadArtifact(root.path(), artifactOf(first.file), first.source(), quiet, {}, {}, &afterSpoiling);
    ASSERT_GE(afterSpoiling.told.size(), 2U);
    EXPECT_EQ(afterSpoiling.told[0], 3 * kMiB);
    // The full size came first and was then withdrawn, so a listener must not take a told size as
    // final until the download has succeeded.
    EXPECT_EQ(afterSpoiling.told[1], kGone);
}

TEST(PartialRecord, IsReadBackStrictly) {
    const PartialRecord record{"https://cdn.test/cdn/a.zip", "\"x\"", 42};
    const auto decoded = decodePartialRecord(encodePartialRecord(record));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->URL, record.URL);
    EXPECT_EQ(decoded->Validator, record.Validator);
    EXPECT_EQ(decoded->Size, 42);
    // Each text departs from a valid record in one way: a missing field, an extra one, a name in
    // the wrong case, a number as a string, a negative size, a line break in the validator, or a
    // repeated field. The raw strings leave \r\n to the JSON decoder, which turns it into a real
    // line break that would split the If-Range header.
    for (const char* bad : {
             R"({"URL":"u","Validator":"v"})",
             R"({"URL":"u","Validator":"v","Size":1,"More":1})",
             R"({"url":"u","Validator":"v","Size":1})",
             R"({"URL":"u","Validator":"v","Size":"1"})",
             R"({"URL":"u","Validator":"v","Size":-1})",
             R"({"URL":"u","Validator":"\"v\"\r\nHost: elsewhere","Size":1})",
             R"({"URL":"u","Validator":"v","Size":1,"Size":1})",
         }) {
        EXPECT_FALSE(decodePartialRecord(bad)) << bad;
    }
}

// A validator the CDN offers either comes back from the record as it was
// sent, or is not used at all: no byte of an ETag makes the next run refuse
// the record.
TEST(PartialRecord, KeepsEveryValidatorItIsGivenAsItWas) {
    for (int byte = 0; byte < 256; ++byte) {
        platform::HttpResponse response;
        // The byte is appended as a char, so that zero becomes part of the ETag instead of ending
        // a C string.
        response.etag = std::string("\"a") + static_cast<char>(byte) + "\"";
        const std::string validator = platform::http::resumeValidator(response);
        // The response has no Last-Modified to fall back on, so an ETag that cannot be sent back
        // gives an empty validator, and there is nothing to store.
        if (validator.empty()) continue;
        const auto decoded = decodePartialRecord(encodePartialRecord({"https://cdn.test/cdn/a.zip", validator, 1}));
        ASSERT_TRUE(decoded) << byte << ": " << decoded.error().text();
        EXPECT_EQ(decoded->Validator, validator) << byte;
    }
}

}  // namespace
}  // namespace ulmor::launcher
