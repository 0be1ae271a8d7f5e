#include "cmd/ulmor-launcher/download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "cmd/ulmor-launcher/partial_download.h"
#include "crypto/sha256.h"
#include "platform/fs.h"
#include "tests/support/files.h"
#include "tests/support/test_dir.h"

namespace ulmor::launcher {
namespace {

using testing::contents;
using testing::exists;
using testing::TestDir;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr char kBase[] = "https://cdn.test/cdn/";
constexpr char kPath[] = "releases/1.4.0/client.zip";

// Bytes no two offsets of which repeat in a short cycle, so a shifted
// resume shows in the digest.
std::string fileOf(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 2463534242U;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

updater::Artifact artifactOf(const std::string& file) {
    return {kPath, static_cast<std::int64_t>(file.size()), *crypto::sha256Hex(file)};
}

// A response body over part of the stand-in's file: it ends, or breaks
// off like a cut connection, and may run a hook before each read.
class StandInBody final : public platform::HttpBody {
public:
    StandInBody(std::string_view bytes, std::optional<Error> cut, std::function<void()> onRead)
        : bytes_(bytes), cut_(std::move(cut)), onRead_(std::move(onRead)) {}
    Result<std::size_t> read(char* data, std::size_t size) override {
        if (onRead_) onRead_();
        if (bytes_.empty()) {
            if (cut_) return fail(*cut_);
            return std::size_t{0};
        }
        const std::size_t n = std::min({size, bytes_.size(), std::size_t{64} * 1024});
        bytes_.copy(data, n);
        bytes_.remove_prefix(n);
        return n;
    }
    Status close() override { return {}; }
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

    std::string file;
    std::string etag = "\"v1\"";
    std::string lastModified = "Sat, 19 Dec 2026 07:00:00 GMT";
    bool honoursRange = true;
    // Per request: the body bytes sent before the connection breaks.
    std::vector<std::optional<std::size_t>> cuts;
    // Requests, by number, that get no response at all.
    std::set<std::size_t> unreachable;
    // Rewrites a response before it goes out.
    std::function<void(std::size_t request, platform::HttpResponse&)> tamper;
    std::function<void()> onRead;

    std::vector<platform::HttpRequest> requests;
    std::uint64_t served = 0;

    ArtifactSource source() {
        return {kBase, {}, [this](std::string_view url, const platform::HttpRequest& request) {
                    EXPECT_EQ(url, std::string(kBase) + kPath);
                    return answer(request);
                }};
    }

    [[nodiscard]] std::string validator() const { return etag.starts_with('"') ? etag : lastModified; }

    Result<platform::HttpResponse> answer(const platform::HttpRequest& request) {
        const std::size_t index = requests.size();
        requests.push_back(request);
        if (unreachable.contains(index)) return fail(Error("Get: connection refused", ErrorKind::Transport));
        platform::HttpResponse response;
        std::string_view body = file;
        if (request.rangeFrom && honoursRange && request.ifRange == validator()) {
            response.status = 206;
            response.contentRange = "bytes " + std::to_string(*request.rangeFrom) + "-" +
                                    std::to_string(file.size() - 1) + "/" + std::to_string(file.size());
            body.remove_prefix(*request.rangeFrom);
        } else {
            response.status = 200;
        }
        response.etag = etag;
        response.lastModified = lastModified;
        if (tamper) tamper(index, response);
        std::optional<Error> cut;
        if (index < cuts.size() && cuts[index]) {
            body = body.substr(0, *cuts[index]);
            cut = Error("read: connection reset");
        }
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

std::string partialPath(const TestDir& root, const std::string& file) {
    return root / (std::string(kPartialFolder) + "/" + artifactOf(file).SHA256);
}

std::uintmax_t keptSize(const TestDir& root, const std::string& file) {
    const std::string partial = partialPath(root, file);
    return exists(partial) ? std::filesystem::file_size(partial) : 0;
}

// What a successful download leaves: the checked file, kept with its
// record until the installation no longer needs it, and nothing else.
void expectKeptWhole(const TestDir& root, const Result<std::string>& downloaded, const std::string& file,
                     const char* what = "") {
    ASSERT_TRUE(downloaded) << what << ": " << downloaded.error().text();
    EXPECT_EQ(*downloaded, partialPath(root, file)) << what;
    EXPECT_EQ(contents(*downloaded), file) << what;
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root / kPartialFolder)) {
        names.insert(entry.path().filename().string());
    }
    const std::string name = artifactOf(file).SHA256;
    EXPECT_EQ(names, (std::set<std::string>{name, name + ".json"})) << what;
}

TEST(Download, ResumesWithinTheRunFromWhereTheCutLeftOff) {
    struct Case {
        const char* what;
        std::vector<std::optional<std::size_t>> cuts;
        std::string etag;
        std::string expectedValidator;
    };
    const std::string lastModified = "Sat, 19 Dec 2026 07:00:00 GMT";
    const Case cases[] = {
        {"one cut", {kMiB + 5}, "\"v1\"", "\"v1\""},
        {"three deadlines", {kMiB + 1, 2 * kMiB, kMiB + 7}, "\"v1\"", "\"v1\""},
        {"a weak ETag: Last-Modified", {kMiB + 5}, "W/\"v1\"", lastModified},
        {"no ETag: Last-Modified", {kMiB + 5}, "", lastModified},
    };
    for (const auto& c : cases) {
        TestDir root;
        StandInCdn cdn{fileOf(5 * kMiB + 3)};
        cdn.cuts = c.cuts;
        cdn.etag = c.etag;
        expectKeptWhole(root, download(root, cdn), cdn.file, c.what);
        EXPECT_EQ(cdn.served, cdn.file.size()) << c.what << ": no byte twice";
        ASSERT_EQ(cdn.requests.size(), c.cuts.size() + 1) << c.what;
        EXPECT_FALSE(cdn.requests[0].rangeFrom) << c.what;
        std::uint64_t at = 0;
        for (std::size_t i = 1; i < cdn.requests.size(); ++i) {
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
        EXPECT_EQ(cdn.served, 2 * kMiB + cdn.file.size()) << c.what;
    }
}

TEST(Download, A206IsTakenOnlyWhereItContinuesTheFile) {
    struct Case {
        const char* what;
        std::size_t tamperedRequest;
        std::function<void(platform::HttpResponse&)> tamper;
        const char* text;
    };
    const std::string size = std::to_string(3 * kMiB);
    const Case cases[] = {
        {"206 to a request without Range", 0, [](platform::HttpResponse& r) { r.status = 206; }, "CDN HTTP 206"},
        {"206 with the wrong start", 1,
         [&](platform::HttpResponse& r) { r.contentRange = "bytes 1048577-3145727/" + size; }, nullptr},
        {"Content-Range past the size", 1,
         [&](platform::HttpResponse& r) { r.contentRange = "bytes 1048576-3145728/3145729"; }, nullptr},
        {"206 of another file", 1, [](platform::HttpResponse& r) { r.etag = "\"v2\""; }, nullptr},
        {"no byte range at all", 1, [](platform::HttpResponse& r) { r.contentRange = "bytes */3145728"; }, nullptr},
        {"416", 1, [](platform::HttpResponse& r) { r.status = 416; }, "CDN HTTP 416"},
    };
    for (const auto& c : cases) {
        TestDir root;
        StandInCdn cdn{fileOf(3 * kMiB)};
        cdn.cuts = {kMiB};
        cdn.tamper = [&c](std::size_t request, platform::HttpResponse& r) {
            if (request == c.tamperedRequest) c.tamper(r);
        };
        const auto status = download(root, cdn);
        ASSERT_FALSE(status) << c.what;
        EXPECT_EQ(status.error().kind(), ErrorKind::Status) << c.what << ": " << status.error().text();
        if (c.text != nullptr) {
            EXPECT_EQ(status.error().text(), c.text) << c.what;
        }
        EXPECT_EQ(cdn.requests.size(), c.tamperedRequest + 1) << c.what;
        EXPECT_EQ(keptSize(root, cdn.file), kMiB * c.tamperedRequest) << c.what << ": only the accepted bytes";
    }
}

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
             cdn.etag = "W/\"weak\"";
             cdn.lastModified.clear();
             cdn.cuts = {2 * kMiB};
         },
         1, false},
        {"a trickle: under 1 MiB before the deadline", 3 * kMiB,
         [](StandInCdn& cdn) {
             cdn.cuts = {2 * kMiB, kMiB - 1};
         },
         2, true},
        {"64 requests", 66 * kMiB, [](StandInCdn& cdn) { cdn.cuts.assign(66, std::optional<std::size_t>(kMiB)); }, 64,
         true},
    };
    for (const auto& c : cases) {
        TestDir root;
        StandInCdn cdn{fileOf(c.size)};
        c.arrange(cdn);
        const auto status = download(root, cdn);
        ASSERT_FALSE(status) << c.what;
        EXPECT_EQ(status.error().text(), "read: connection reset") << c.what;
        EXPECT_EQ(cdn.requests.size(), c.requests) << c.what;
        EXPECT_EQ(exists(partialPath(root, cdn.file)), c.partialKept) << c.what;
    }
}

TEST(Download, ResumesInTheNextRunFromThePartialsEnd) {
    TestDir root;
    StandInCdn first{fileOf(3 * kMiB)};
    first.cuts = {kMiB + 9};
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

    StandInCdn next{first.file};
    Recorder events;
    expectKeptWhole(root, download(root, next, events), first.file);
    ASSERT_EQ(next.requests.size(), 1U);
    EXPECT_EQ(next.requests[0].rangeFrom, kMiB + 9);
    EXPECT_EQ(next.requests[0].ifRange, "\"v1\"");
    EXPECT_EQ(next.served, first.file.size() - (kMiB + 9));
    ASSERT_FALSE(events.progress.empty());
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
    kept[12345] = static_cast<char>(kept[12345] ^ 1);
    ASSERT_TRUE(platform::writeFile(partial, kept, 0600));

    StandInCdn second{first.file};
    const auto tampered = download(root, second);
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error().text(), "artifact size or SHA-256 mismatch");
    EXPECT_EQ(second.requests.size(), 1U) << "no second try within the run";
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
    const std::string keep[] = {"patch", "patch.json", "odd"};
    const std::string file = fileOf(kMiB);
    ASSERT_TRUE(PartialDownload::open(root.path(), artifactOf(file), std::string(kBase) + kPath, keep));
    EXPECT_EQ(contents(root / (folder + "patch")), "the patch's bytes");
    EXPECT_TRUE(exists(root / (folder + "patch.json")));
    EXPECT_FALSE(exists(root / (folder + "stale")));
    EXPECT_FALSE(exists(root / (folder + "odd"))) << "only a regular file is kept";
}

TEST(Download, AStopEndsItWithTheCancellationAndKeepsThePartial) {
    TestDir root;
    StandInCdn cdn{fileOf(3 * kMiB)};
    std::stop_source stop;
    std::size_t reads = 0;
    cdn.onRead = [&] {
        if (++reads == 20) stop.request_stop();
    };
    InstallEvents quiet;
    const auto status = download(root, cdn, quiet, stop.get_token());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(status.error().text(), cancelledError().text());
    EXPECT_EQ(cdn.requests.size(), 1U);
    EXPECT_GT(keptSize(root, cdn.file), 0U);
    EXPECT_LT(keptSize(root, cdn.file), cdn.file.size());
}

TEST(Download, AWholeKeptDownloadIsCheckedAgainAndUsedWithoutARequest) {
    struct Case {
        const char* what;
        std::function<void(StandInCdn&)> arrange;
    };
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
    kept[2 * kMiB] = '\0';  // a block the disk lost
    ASSERT_TRUE(platform::writeFile(partial, kept, 0600));

    StandInCdn second{first.file};
    expectKeptWhole(root, download(root, second), first.file);
    ASSERT_EQ(second.requests.size(), 1U);
    EXPECT_FALSE(second.requests[0].rangeFrom);

    // A CDN that then sends wrong bytes too ends the download after one request.
    ASSERT_TRUE(platform::writeFile(partial, kept, 0600));
    StandInCdn wrong{first.file};
    wrong.file[7] = static_cast<char>(~wrong.file[7]);
    InstallEvents quiet;
    const auto failed = downloadArtifact(root.path(), artifactOf(first.file), wrong.source(), quiet, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "artifact size or SHA-256 mismatch");
    EXPECT_EQ(wrong.requests.size(), 1U);
    EXPECT_FALSE(exists(root / kPartialFolder));
}

TEST(PartialRecord, IsReadBackStrictly) {
    const PartialRecord record{"https://cdn.test/cdn/a.zip", "\"x\"", 42};
    const auto decoded = decodePartialRecord(encodePartialRecord(record));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->URL, record.URL);
    EXPECT_EQ(decoded->Validator, record.Validator);
    EXPECT_EQ(decoded->Size, 42);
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

}  // namespace
}  // namespace ulmor::launcher
