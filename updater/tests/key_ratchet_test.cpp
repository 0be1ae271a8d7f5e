/*
 * Checks which key IDs carry a number and how a floor on that number decides which keys stay in
 * use and when it rises.
 */
#include "updater/key_ratchet.h"

#include <gtest/gtest.h>

namespace ulmor::updater {
namespace {

// The number runs from 1 to 999999999 without leading zeros. Ten digits are refused even where the
// value, as with 1000000000, would still fit 32 bits.
TEST(KeyRatchet, KeyNumbersAreExactlyTheStableForm) {
    const struct {
        std::string_view id;
        std::optional<std::uint32_t> number;
    } cases[] = {
        {"ulmor-stable-1", 1},           {"ulmor-stable-2", 2},
        {"ulmor-stable-10", 10},         {"ulmor-stable-999999999", 999999999},
        {"ulmor-stable-0", {}},          {"ulmor-stable-02", {}},
        {"ulmor-stable-1000000000", {}}, {"ulmor-stable-", {}},
        {"ulmor-stable-2a", {}},         {"ulmor-stable--2", {}},
        {"Ulmor-Stable-2", {}},          {"ulmor-development-2", {}},
        {"ulmor-stable-2 ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(keyNumber(c.id), c.number) << c.id;
    EXPECT_EQ(keyIdOf(12), "ulmor-stable-12");
}

// Floor 0 keeps the whole set, even the ID that has no number. Floor 2 drops that one along with
// key 1.
TEST(KeyRatchet, AFloorRetiresEveryLowerKey) {
    const TrustKeys keys{
        {"ulmor-stable-1", "k1"}, {"ulmor-stable-2", "k2"}, {"ulmor-stable-10", "k10"}, {"another-key", "k"}};
    EXPECT_EQ(keysFromFloor(keys, 0), keys);
    EXPECT_EQ(keysFromFloor(keys, 2), (TrustKeys{{"ulmor-stable-2", "k2"}, {"ulmor-stable-10", "k10"}}));
    EXPECT_EQ(keysFromFloor(keys, 3), (TrustKeys{{"ulmor-stable-10", "k10"}}));  // by number, not by text
    EXPECT_TRUE(keysFromFloor(keys, 11).empty());

    // The result is the larger of the floor and the key's number; an ID without a number leaves
    // the floor alone.
    EXPECT_EQ(raisedFloor(0, "ulmor-stable-1"), 1u);
    EXPECT_EQ(raisedFloor(3, "ulmor-stable-2"), 3u);  // never lowered
    EXPECT_EQ(raisedFloor(3, "ulmor-stable-10"), 10u);
    EXPECT_EQ(raisedFloor(3, "another-key"), 3u);
}

}  // namespace
}  // namespace ulmor::updater
