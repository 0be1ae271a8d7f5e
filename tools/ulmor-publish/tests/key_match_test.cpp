// The text of a key set: trust-key.txt, --trust-key.
#include "tools/ulmor-publish/key_match.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace ulmor::publish {
namespace {

const std::string kOne(32, '1');
const std::string kTwo(32, '2');

TEST(KeySet, ReadsBothFormsAndWritesTheOneKeyFormWhileItIsKeyOneAlone) {
    const std::string one = encodeBase64(kOne);
    const std::string two = encodeBase64(kTwo);
    const KeySet first{{"ulmor-stable-1", kOne}};
    const KeySet both{{"ulmor-stable-1", kOne}, {"ulmor-stable-2", kTwo}};
    const struct {
        std::string text;
        std::optional<KeySet> keys;
    } cases[] = {
        {one + "\n", first},
        {"  " + one + "\r\n", first},
        {"ulmor-stable-1=" + one + "\n", first},
        {"ulmor-stable-2=" + two + "\nulmor-stable-1=" + one + "\n", both},
        {"ulmor-stable-1=" + one + ";ulmor-stable-2=" + two, both},
        {"", std::nullopt},
        {one + "\n" + two + "\n", std::nullopt},  // two bare keys: which is which?
        {"ulmor-stable-2=" + two + " " + one, std::nullopt},
        {"ulmor-stable-1=" + one + "\nulmor-stable-1=" + two, std::nullopt},
        {"ulmor-stable-1=" + one + "\nulmor-stable-2=" + one, std::nullopt},  // one key, two numbers
        {"ulmor-stable-0=" + one, std::nullopt},
        {"release-2=" + two, std::nullopt},
        {"ulmor-stable-2=" + encodeBase64(std::string(31, '2')), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(keySetFromText(c.text), c.keys) << c.text;

    EXPECT_EQ(keySetText(first), one + "\n");
    EXPECT_EQ(keySetText(both), "ulmor-stable-1=" + one + "\nulmor-stable-2=" + two + "\n");
    const KeySet far{{"ulmor-stable-10", kOne}, {"ulmor-stable-9", kTwo}};
    EXPECT_EQ(keySetText(far), "ulmor-stable-9=" + two + "\nulmor-stable-10=" + one + "\n") << "by number";
    EXPECT_EQ(keySetFromText(keySetText(far)), far);
}

}  // namespace
}  // namespace ulmor::publish
