// Which replacements of the live manifest lock players out.
#include <gtest/gtest.h>

#include "tests/support/manifest.h"
#include "tests/support/signing.h"
#include "tools/ulmor-publish/live_replacement.h"
#include "updater/time.h"

namespace ulmor::publish {
namespace {

using updater::testing::keyFromSeed;
using updater::testing::payloadJson;
using updater::testing::sign;
using updater::testing::testKey;

updater::Time at(std::string_view text) { return updater::parseRfc3339(text).value(); }

// A manifest of the version, its package's digest ending in `package`,
// valid through May 2024, signed with the key.
CurrentManifest release(std::string_view version, char package = '0',
                        const updater::testing::SigningKey& key = testKey(),
                        std::string_view keyId = "ulmor-stable-1") {
    updater::Manifest manifest = ulmor::testing::validManifest();
    manifest.Version = std::string(version);
    manifest.KeyID = std::string(keyId);
    manifest.Artifacts.front().Path = "releases/" + manifest.Version + "/client.zip";
    manifest.Artifacts.front().SHA256.back() = package;
    const std::string payload = payloadJson(manifest);
    const std::string envelope = updater::testing::envelopeJson(payload, sign(key, payload));
    return parseCurrentManifest(envelope).value();
}

TEST(LiveReplacement, RefusesWhatLocksPlayersOut) {
    const auto other = keyFromSeed(std::string(32, '\7'));
    const updater::Time during = at("2024-05-10T00:00:00Z");
    struct Case {
        std::optional<CurrentManifest> live;
        CurrentManifest next;
        updater::Time now;
        std::vector<std::string> refusals;
    };
    const Case cases[] = {
        {std::nullopt, release("1.4.0"), during, {}},
        {release("1.4.0"), release("1.4.0"), during, {}},
        {release("1.4.0"), release("1.10.0"), during, {}},
        {release("1.4.0"),
         release("1.3.9"),
         during,
         {"the live CDN publishes 1.4.0, newer than 1.3.9; launchers that installed it refuse to go back (is the CDN "
          "folder an old copy?)"}},
        {release("1.4.0"),
         release("1.4.0", '1'),
         during,
         {"the live CDN publishes 1.4.0 with another package; launchers that installed it would report a version "
          "conflict"}},
        {release("1.4.0"),
         release("1.5.0", '0', other),
         during,
         {"the new stable.json is not signed with the trust key; every launcher would refuse it"}},
        {release("1.4.0", '0', other),
         release("1.5.0"),
         during,
         {"the live stable.json is signed by another key than the trust key; launchers built with the live one would "
          "refuse the new stable.json"}},
        {std::nullopt,
         release("1.4.0"),
         at("2024-06-01T00:00:00Z"),
         {"the new stable.json expired at 2024-06-01T00:00:00Z"}},
        {std::nullopt,
         release("1.4.0"),
         at("2024-04-30T23:59:59Z"),
         {"the new stable.json is not valid before 2024-05-01T00:00:00Z"}},
        {std::nullopt,
         release("1.4.0"),
         at("2024-05-25T00:00:01Z"),
         {"the new stable.json expires at 2024-06-01T00:00:00Z, in 6d 23h 59m, less than --min-validity 7d 0h 0m; "
          "refresh it first"}},
        {std::nullopt, release("1.4.0"), at("2024-05-25T00:00:00Z"), {}},
        {release("1.3.0"), release("1.4.0"), at("2024-05-01T00:05:00Z"), {}},
        {release("1.3.0"),
         release("1.4.0"),
         at("2024-04-30T23:54:59Z"),
         {"the new stable.json is not valid before 2024-05-01T00:00:00Z",
          "the live stable.json was issued at 2024-05-01T00:00:00Z, after this machine's clock "
          "(2024-04-30T23:54:59Z): is the clock behind?"}},
        // Each mistake is named, in the order to fix them.
        {release("1.4.0", '0', other),
         release("1.3.0", '0', other),
         during,
         {"the new stable.json is not signed with the trust key; every launcher would refuse it",
          "the live stable.json is signed by another key than the trust key; launchers built with the live one would "
          "refuse the new stable.json",
          "the live CDN publishes 1.4.0, newer than 1.3.0; launchers that installed it refuse to go back (is the CDN "
          "folder an old copy?)"}},
    };
    for (const Case& c : cases) {
        const Replacement replacement{.live = c.live ? &*c.live : nullptr,
                                      .next = &c.next,
                                      .trustKeys = {{"ulmor-stable-1", testKey().publicKey}},
                                      .now = c.now};
        EXPECT_EQ(replacementRefusals(replacement), c.refusals) << c.next.manifest.Version;
    }
}

// With a key set, a manifest signed under any of its keys passes, but never
// one under a lower key than the live manifest's.
TEST(LiveReplacement, TheNextKeyTakesOverAndTheOldOneStaysRetired) {
    const auto next = keyFromSeed(std::string(32, '\7'));
    const updater::TrustKeys keys{{"ulmor-stable-1", testKey().publicKey}, {"ulmor-stable-2", next.publicKey}};
    const CurrentManifest byOne = release("1.4.0");
    const CurrentManifest byTwo = release("1.5.0", '0', next, "ulmor-stable-2");
    const CurrentManifest byOneAgain = release("1.6.0");
    const CurrentManifest byTwoAgain = release("1.6.0", '0', next, "ulmor-stable-2");
    const auto refusals = [&](const CurrentManifest& live, const CurrentManifest& upcoming) {
        return replacementRefusals(
            {.live = &live, .next = &upcoming, .trustKeys = keys, .now = at("2024-05-10T00:00:00Z")});
    };
    EXPECT_EQ(refusals(byOne, byTwo), std::vector<std::string>{});
    EXPECT_EQ(refusals(byTwo, byTwoAgain), std::vector<std::string>{});
    EXPECT_EQ(refusals(byTwo, byOneAgain),
              std::vector<std::string>{"the new stable.json is signed as ulmor-stable-1, below ulmor-stable-2 of the "
                                       "live one; launchers that verified that refuse every lower key"});
}

TEST(LiveReplacement, AChangingKeyStillKeepsTheVersionOrder) {
    const auto old = keyFromSeed(std::string(32, '\7'));
    const CurrentManifest live = release("1.4.0", '0', old);
    const CurrentManifest next = release("1.3.0");
    const Replacement replacement{.live = &live,
                                  .next = &next,
                                  .trustKeys = {{"ulmor-stable-1", testKey().publicKey}},
                                  .keyChanges = true,
                                  .now = at("2024-05-10T00:00:00Z")};
    EXPECT_EQ(replacementRefusals(replacement),
              std::vector<std::string>{"the live CDN publishes 1.4.0, newer than 1.3.0; launchers that installed it "
                                       "refuse to go back (is the CDN folder an old copy?)"});
}

}  // namespace
}  // namespace ulmor::publish
