/*
 * Covers quoting, strict UTF-8 checking, conversion between UTF-8 and UTF-16, and the cause chain
 * of Error.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/utf8.h"

namespace ulmor {
namespace {

TEST(Quote, EscapesWhatIsNotPrintable) {
    // The pairs hold std::string because one input contains a NUL, which would end a C string
    // early; its length of 5 is given explicitly.
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nbreak\ttab\r", "\"line\\nbreak\\ttab\\r\""},
        {std::string("nul\0x", 5), "\"nul\\x00x\""},
        {"\x7f", "\"\\x7f\""},
        {"C:\\Users\\\xc3\xa9", "\"C:\\\\Users\\\\\xc3\xa9\""},                // é stays
        {"\xe6\x97\xa5\xf0\x9f\x98\x80", "\"\xe6\x97\xa5\xf0\x9f\x98\x80\""},  // CJK and emoji stay
        {"bad\xff", "\"bad\\xff\""},
        {"\xc2\x85", "\"\\u0085\""},  // C1 control
        {"\xe2\x80\xa8", "\"\\u2028\""},
        {"\xef\xbb\xbf", "\"\\ufeff\""},
        {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
        {"\xcd\xb8\xe1\xb3\xbf", "\"\\u0378\\u1cff\""},                      // unassigned
        {"\xf1\x80\x80\x80\xf3\xa0\x87\xb0", "\"\\U00040000\\U000e01f0\""},  // unassigned planes
        {"\xc2\xa0\xe3\x80\x80", "\"\\u00a0\\u3000\""},                      // spaces other than ASCII's
        {"\xf0\x9f\xab\xb7\xe0\xa4\x95\xe0\xa5\x8d",
         "\"\xf0\x9f\xab\xb7\xe0\xa4\x95\xe0\xa5\x8d\""},  // new symbol, mark
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(quote(in), out);
}

TEST(Utf8, ValidatesStrictly) {
    EXPECT_TRUE(isValidUtf8("ascii \xc3\xa9 \xf0\x9f\x98\x80"));
    // In order: a slash overlong in two bytes and in three, the surrogate U+D800, the value
    // 0x110000, a byte that no sequence uses, a truncated sequence and a lone continuation byte.
    for (const char* bad : {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "\xc3", "\x80"}) {
        EXPECT_FALSE(isValidUtf8(bad)) << quote(bad);
    }
}

TEST(Utf8, ConvertsToUtf16WithOneReplacementPerBadByte) {
    EXPECT_EQ(utf16FromUtf8("C:\\R"), u"C:\\R");
    EXPECT_EQ(utf16FromUtf8("\xf0\x9f\x98\x80"), u"\U0001F600");
    // U+1F600 lies above U+FFFF and needs the surrogate pair D83D DE00.
    EXPECT_EQ(utf16FromUtf8("\xf0\x9f\x98\x80").size(), 2u);
    // The literal is split because b is a hex digit and would be read as part of the \xfe escape.
    EXPECT_EQ(utf16FromUtf8("a\xff\xfe"
                            "b"),
              u"a\uFFFD\uFFFDb");
    // The surrogate is refused at its first byte, and the two continuation bytes then fail one by
    // one, hence three replacements.
    EXPECT_EQ(utf16FromUtf8("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(utf8FromUtf16(u"\U0001F600 \u00e9"), "\xf0\x9f\x98\x80 \xc3\xa9");
}

TEST(Error, WrappingKeepsTheCausesKind) {
    const Error cause("Sharing violation", ErrorKind::System, 32);
    const Error wrapped = Error::wrap("Ulmor installation is busy", cause);
    EXPECT_EQ(wrapped.text(), "Ulmor installation is busy: Sharing violation");
    EXPECT_EQ(wrapped.kind(), ErrorKind::System);
    EXPECT_EQ(wrapped.systemCode(), 32);
    EXPECT_TRUE(wrapped.is(ErrorKind::System));
    EXPECT_FALSE(wrapped.is(ErrorKind::Transport));
    ASSERT_NE(wrapped.cause(), nullptr);
    EXPECT_EQ(wrapped.cause()->text(), "Sharing violation");

    const Error transport = Error::withCause("Get \"u\": refused", ErrorKind::Transport, Error("refused"));
    // wrap copies the kind outwards, so the outer error is itself of kind Transport although the
    // innermost cause is Plain.
    EXPECT_TRUE(Error::wrap("outer", transport).is(ErrorKind::Transport));
}

}  // namespace
}  // namespace ulmor
