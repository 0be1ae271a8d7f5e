/*
 * Checks the Base64 encoder and decoder against known pairs, against each other, and with texts
 * the decoder must refuse at an exact offset.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace ulmor::updater {
namespace {

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : cases) {
        EXPECT_EQ(encodeBase64(plain), text);
        auto back = decodeBase64(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, plain);
    }
}

TEST(Base64, AllBytesRoundTrip) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Prefixes of 0 to 256 bytes cover each remainder modulo 3, and so each form of padding.
    for (std::size_t n = 0; n <= all.size(); ++n) {
        const std::string part = all.substr(0, n);
        const std::string text = encodeBase64(part);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(decodeBase64(text).value(), part);
    }
    // The bits of FB FF split into 62, 63 and 60, which brings out both "+" and "/".
    EXPECT_EQ(encodeBase64("\xfb\xff"), "+/8=");
}

TEST(Base64, RefusesNonCanonicalText) {
    // A text cut short after valid characters reports its own length. "Zh==" reports 1 because h
    // is 33, whose low four bits are not zero.
    const std::pair<const char*, int> cases[] = {
        {"Zg", 2},    {"Zg=", 3},  {"Z===", 1}, {"Zm9", 3},      {"Zm9vY", 5},      {"Zg==Zg==", 2},
        {"Zh==", 1},  {"Zm9=", 2}, {"Zm-v", 2}, {"Zm_v", 2},     {"Zm9v\n", 4},     {" Zm9v", 0},
        {"Zm 9v", 2}, {"Zg=a", 2}, {"=Zg=", 0}, {"Zm9v====", 4}, {"\xc3\xa9==", 0}, {"Zg==\r\n", 2},
    };
    for (const auto& [text, offset] : cases) {
        auto got = decodeBase64(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().text(), "illegal base64 data at input byte " + std::to_string(offset)) << text;
    }
}

}  // namespace
}  // namespace ulmor::updater
