/*
 * Checks how a staged release is named, found and verified. The path test pins which artifact
 * paths carry a percentage, and the next one signs a manifest with staged entries, verifies it and
 * looks an entry up in the result. The last test hands VerifyStaged a served stream together with
 * the entry that lists its expected size and digest, so one table shows which check answers first.
 */
#include "updater/staged_release.h"

#include <gtest/gtest.h>

#include "crypto/sha256.h"
#include "tests/support/manifest.h"
#include "tests/support/readers.h"
#include "tests/support/signing.h"

namespace ulmor::updater {
namespace {

using testing::payloadJson;
using testing::signedEnvelope;
using testing::testKey;
using ulmor::testing::kDigest;
using ulmor::testing::ScriptedReader;

// A fixed time goes into every verification here, so the outcome does not depend on the day the
// tests run.
const Time kNow = *parseRfc3339("2024-05-01T12:00:00Z");

TrustKeys defaultKeys() { return {{"ulmor-stable-1", testKey().publicKey}}; }

TEST(StagedRelease, PercentComesOnlyFromTheExactPath) {
    // Accepted percentages run from 1 to 99 with no sign and no leading zero, so 0, 100, "05" and
    // "+5" give nothing. The whole path must match, letter case included: a ".zip" suffix or an
    // extra directory is enough to refuse it.
    const std::pair<std::string_view, std::optional<unsigned>> cases[] = {
        {"rollout/1/stable.json", 1u},    {"rollout/10/stable.json", 10u}, {"rollout/99/stable.json", 99u},
        {"rollout/0/stable.json", {}},    {"rollout/100/stable.json", {}}, {"rollout/05/stable.json", {}},
        {"rollout/+5/stable.json", {}},   {"rollout//stable.json", {}},    {"rollout/10/stable.json.zip", {}},
        {"rollout/10/x/stable.json", {}}, {"Rollout/10/stable.json", {}},  {"releases/1.2.0/client.zip", {}},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(stagedPercent(path), want) << path;
    EXPECT_EQ(stagedManifestPath(25), "rollout/25/stable.json");
}

// A stable.json listing a staged release passes the launcher's verification
// unchanged: launchers that know nothing of rollouts install the stable one.
TEST(StagedRelease, IsFoundInAManifestThatVerifiesAsBefore) {
    Manifest m = ulmor::testing::validManifest();
    // The 20 percent entry is listed first, yet the test expects 10 percent with size 310, so the
    // lookup must not simply return the first match.
    m.Artifacts.push_back({"rollout/20/stable.json", 300, kDigest});
    m.Artifacts.push_back({"rollout/10/stable.json", 310, kDigest});
    ScriptedReader in(signedEnvelope(payloadJson(m)), 4096);
    auto verified = Verify(in, defaultKeys(), "stable", kNow);
    ASSERT_TRUE(verified) << verified.error().text();
    const auto staged = findStagedRelease(*verified);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->percent, 10u);
    EXPECT_EQ(staged->manifest.Size, 310);
    EXPECT_FALSE(findStagedRelease(ulmor::testing::validManifest()));
}

TEST(StagedRelease, VerifiesTheListedBytesThenTheSignature) {
    Manifest next = ulmor::testing::validManifest();
    next.Version = "1.5.0";
    next.Artifacts = {{"releases/1.5.0/client.zip", 10, kDigest}};
    const std::string bytes = signedEnvelope(payloadJson(next));
    // Builds an entry whose size and digest fit the given text. Serving that same text passes the
    // integrity comparison, and a refusal must then come from a later check.
    const auto listed = [](const std::string& of) {
        return StagedRelease{{"rollout/10/stable.json", static_cast<std::int64_t>(of.size()), *crypto::sha256Hex(of)},
                             10};
    };
    // Another valid Base64 letter inside the signature.
    std::string tampered = bytes;
    // The search text is 13 characters long, so +20 lands on the eighth letter of the signature.
    // The swap keeps the length, which leaves the digest as the only integrity difference.
    char& letter = tampered[tampered.rfind("\"signature\":\"") + 20];
    letter = letter == 'A' ? 'B' : 'A';
    Manifest otherChannel = next;
    otherChannel.Channel = "development";
    const std::string wrongChannel = signedEnvelope(payloadJson(otherChannel));
    StagedRelease oversized = listed(bytes);
    // One byte above the 1536000-byte envelope limit; the case still expects the mismatch text,
    // not the read limit's message.
    oversized.manifest.Size = 1536001;
    StagedRelease badDigest = listed(bytes);
    badDigest.manifest.SHA256 = "ABC";
    struct Case {
        std::string served;
        StagedRelease staged;
        std::string want;
    };
    // The tampered envelope appears twice: against the original entry it fails on the digest, and
    // against an entry listing its own digest it gets as far as the signature. The wrong channel
    // is correctly signed and listed, so only the channel can refuse it.
    const Case cases[] = {
        {bytes, listed(bytes), "ok"},
        {tampered, listed(bytes), "artifact size or SHA-256 mismatch"},
        {bytes + " ", listed(bytes), "artifact size or SHA-256 mismatch"},
        {bytes.substr(1), listed(bytes), "artifact size or SHA-256 mismatch"},
        {tampered, listed(tampered), "untrusted key or invalid signature"},
        {wrongChannel, listed(wrongChannel), "wrong manifest channel"},
        {bytes, oversized, "artifact size or SHA-256 mismatch"},
        {bytes, badDigest, "invalid artifact integrity metadata"},
    };
    for (const Case& c : cases) {
        ScriptedReader in(c.served, 100);
        auto got = VerifyStaged(in, c.staged, defaultKeys(), "stable", kNow);
        EXPECT_EQ(got ? "ok" : got.error().text(), c.want) << c.served.size();
        if (got) {
            EXPECT_EQ(got->Version, "1.5.0");
        }
    }
}

}  // namespace
}  // namespace ulmor::updater
