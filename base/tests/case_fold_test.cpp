#include "base/case_fold.h"

#include <gtest/gtest.h>

#include "base/quote.h"

namespace ulmor {
namespace {

TEST(CaseFold, FoldsLettersOfEveryScript) {
    const std::pair<const char*, const char*> same[] = {
        {"C:\\Users\\Ann\\AppData", "c:\\users\\ANN\\appdata"},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89"},  // Été, éTÉ
        {"\xc2\xb5", "\xce\xbc"},                    // micro sign, mu
        {"\xce\x86", "\xce\xac"},                    // Ά, ά
        {"\xd1\xa0", "\xd1\xa1"},                    // Ѡ, ѡ
        {"\xd4\xb1", "\xd5\xa1"},                    // Armenian Ա, ա
        {"\xc7\x84", "\xc7\x86"},                    // Ǆ, ǆ
        {"\xc7\x85", "\xc7\x86"},                    // titlecase ǅ, ǆ
        {"\xef\xbc\xa1", "\xef\xbd\x81"},            // fullwidth Ａ, ａ
        {"\xe1\xb8\x80", "\xe1\xb8\x81"},            // Ḁ, ḁ
        {"\xe1\x82\xa0", "\xe2\xb4\x80"},            // Georgian Ⴀ, ⴀ
        {"\xe1\xba\x9e", "\xc3\x9f"},                // capital sharp s, ß
        {"\xe2\x84\xaa", "K"},                       // Kelvin sign
        {"\xcf\x82", "\xce\xa3"},                    // final sigma, capital sigma
        {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},    // Deseret 𐐀, 𐐨
        {"bad\xff", "BAD\xff"},                      // invalid bytes compare as themselves
    };
    for (const auto& [a, b] : same) EXPECT_TRUE(equalFold(a, b)) << quote(a) << " " << quote(b);

    const std::pair<const char*, const char*> different[] = {
        {"releases", "release"}, {"\xc3\x9f", "ss"},  // full folding is not simple folding
        {"\xc4\xb0", "i"},                            // dotted capital I has no simple fold
        {"\xce\xbc", "m"},       {"bad\xff", "bad\xfe"}, {"\xc3\xa9", "e"},
    };
    for (const auto& [a, b] : different) EXPECT_FALSE(equalFold(a, b)) << quote(a) << " " << quote(b);
}

}  // namespace
}  // namespace ulmor
