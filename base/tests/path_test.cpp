/*
 * Runs the path functions with the style passed as an argument, so Windows and Posix results are
 * both checked on whatever system runs the tests.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace ulmor {
namespace {

// One input with its expected result in each style, since the same text can be a rooted path in
// one and a single element in the other.
struct CleanCase {
    const char* in;
    const char* posix;
    const char* windows;
};

TEST(CleanPath, MatchesTheLexicalRules) {
    // "C:\R\..\..\x" stays whole under Posix, where a backslash is an ordinary character. Under
    // Windows the second ".." stops at the root, which leaves "C:\x".
    const CleanCase cases[] = {
        {"", ".", "."},
        {".", ".", "."},
        {"a/b/", "a/b", "a\\b"},
        {"a//b", "a/b", "a\\b"},
        {"a/./b/.", "a/b", "a\\b"},
        {"a/b/../c", "a/c", "a\\c"},
        {"a/..", ".", "."},
        {"../../a", "../../a", "..\\..\\a"},
        {"a/../../b", "../b", "..\\b"},
        {"/..", "/", "\\"},
        {"/a/b/../../..", "/", "\\"},
        {"/", "/", "\\"},
        {"C:\\", "C:\\", "C:\\"},
        {"C:", "C:", "C:."},
        {"C:\\R\\..\\..\\x", "C:\\R\\..\\..\\x", "C:\\x"},
        {"C:/Users/a/", "C:/Users/a", "C:\\Users\\a"},
        {"c:\\a\\\\b\\", "c:\\a\\\\b\\", "c:\\a\\b"},
        {"\\\\srv\\share\\x\\..", "\\\\srv\\share\\x\\..", "\\\\srv\\share\\"},
        {"\\\\srv\\share", "\\\\srv\\share", "\\\\srv\\share"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cleanPath(c.in, PathStyle::Posix), c.posix) << c.in;
        EXPECT_EQ(cleanPath(c.in, PathStyle::Windows), c.windows) << c.in;
    }
}

TEST(JoinPath, SkipsEmptyElementsAndCleans) {
    EXPECT_EQ(joinPath({"C:\\Users\\u\\AppData\\Local", "Ulmor", "releases"}, PathStyle::Windows),
              "C:\\Users\\u\\AppData\\Local\\Ulmor\\releases");
    EXPECT_EQ(joinPath({"/home/u/.cache/", "Ulmor", "releases"}, PathStyle::Posix), "/home/u/.cache/Ulmor/releases");
    EXPECT_EQ(joinPath({"", ""}, PathStyle::Posix), "");
    EXPECT_EQ(joinPath({"", "a"}, PathStyle::Posix), "a");
    // The separator added after "C:" makes the result rooted, unlike the drive-relative "C:x".
    EXPECT_EQ(joinPath({"C:", "x"}, PathStyle::Windows), "C:\\x");
    // A slash inside an element separates too, so one argument can add two levels.
    EXPECT_EQ(joinPath({"root", "pellix/vesk"}, PathStyle::Windows), "root\\pellix\\vesk");
}

TEST(ParentPath, DropsTheLastElement) {
    EXPECT_EQ(parentPath("C:\\Users\\u\\Ulmor", PathStyle::Windows), "C:\\Users\\u");
    EXPECT_EQ(parentPath("C:\\Ulmor", PathStyle::Windows), "C:\\");
    EXPECT_EQ(parentPath("/home/u/.cache/Ulmor", PathStyle::Posix), "/home/u/.cache");
    EXPECT_EQ(parentPath("/Ulmor", PathStyle::Posix), "/");
    // Without a separator the cut leaves an empty text, which cleans to ".".
    EXPECT_EQ(parentPath("Ulmor", PathStyle::Posix), ".");
}

}  // namespace
}  // namespace ulmor
