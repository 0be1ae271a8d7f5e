/*
 * Checks how the built-in trust keys are put together from two settings: one first key and a list
 * of numbered next keys. builtInTrustKeys gives the whole set or an error, and builtInKeyIds gives
 * the ids of that same set, or none at all if it is refused.
 */
#include "cmd/ulmor-launcher/trust_keys.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace ulmor::launcher {
namespace {

const std::string kKey1(32, '1');
const std::string kKey2(32, '2');
const std::string kKey3(32, '3');

CdnSettings settings(const std::string& first, const std::string& next) {
    CdnSettings cdn;
    cdn.trustKey = first;
    cdn.nextTrustKeys = next;
    return cdn;
}

TEST(TrustKeys, TheFirstKeyAndEachNextOneUnderItsNumber) {
    // The line break after the first key is part of the input and must not spoil the decoding.
    const std::string first = encodeBase64(kKey1) + "\n";
    // Key 3 is listed before key 2 on purpose: the ids must come out in order of their numbers.
    const std::string next = "ulmor-stable-3=" + encodeBase64(kKey3) + ";ulmor-stable-2=" + encodeBase64(kKey2);

    auto alone = builtInTrustKeys(settings(first, ""));
    ASSERT_TRUE(alone) << alone.error().text();
    EXPECT_EQ(*alone, (updater::TrustKeys{{"ulmor-stable-1", kKey1}}));

    auto all = builtInTrustKeys(settings(first, next));
    ASSERT_TRUE(all) << all.error().text();
    EXPECT_EQ(*all,
              (updater::TrustKeys{{"ulmor-stable-1", kKey1}, {"ulmor-stable-2", kKey2}, {"ulmor-stable-3", kKey3}}));
    EXPECT_EQ(builtInKeyIds(settings(first, next)),
              (std::vector<std::string>{"ulmor-stable-1", "ulmor-stable-2", "ulmor-stable-3"}));
}

TEST(TrustKeys, AnyBadEntryRefusesTheWholeSet) {
    const std::string first = encodeBase64(kKey1) + "\n";
    const std::string key2 = encodeBase64(kKey2);
    // The keys of 31 and 33 bytes miss the required 32 by one. Number 1 is already taken by the
    // first key, 02 has a leading zero, and a number may not appear twice even with different
    // keys.
    const struct {
        std::string first;
        std::string next;
    } cases[] = {
        {"", ""},
        {encodeBase64(std::string(31, '1')), ""},
        {first, "ulmor-stable-2"},
        {first, "ulmor-stable-1=" + key2},
        {first, "ulmor-stable-02=" + key2},
        {first, "ulmor-stable-2=" + key2 + ";ulmor-stable-2=" + encodeBase64(kKey3)},
        {first, "ulmor-stable-2=" + key2 + ";;"},
        {first, "ulmor-stable-2=" + encodeBase64(std::string(33, '2'))},
        {first, "ulmor-next-2=" + key2},
    };
    for (const auto& c : cases) {
        auto keys = builtInTrustKeys(settings(c.first, c.next));
        ASSERT_FALSE(keys) << c.next;
        EXPECT_EQ(keys.error().text(), "invalid built-in trust key");
        // No partial list: the ids stay empty even where the first key is good and only a next one
        // is bad.
        EXPECT_TRUE(builtInKeyIds(settings(c.first, c.next)).empty());
    }
}

}  // namespace
}  // namespace ulmor::launcher
