/*
 * Runs literal JSON texts through Reader and compares tokens, raw slices and error texts with what
 * is expected. The table tests flatten a whole input into strings through one helper, so a case is
 * an input and its outcome. The other tests call next, more and rawValue by hand, because they
 * check the state left between calls: the place reached, an error that stays, the depth allowed. A
 * member value is read raw only after its name token has been taken.
 */
#include "updater/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/quote.h"
#include "updater/json_decode.h"

namespace ulmor::updater::json {
namespace {

// Every token of the input as "kind:text", then "end" or "error:<text>".
std::vector<std::string> tokens(std::string_view input) {
    Reader r(input);
    std::vector<std::string> out;
    // The bound makes a reader that reaches neither the end nor an error fail the comparison
    // instead of hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
        auto t = r.next();
        if (!t) {
            out.push_back("error:" + t.error().text());
            break;
        }
        if (t->kind == Kind::End) {
            out.push_back("end");
            break;
        }
        std::string item(kindName(t->kind));
        if (t->kind == Kind::String || t->kind == Kind::Number) item += ":" + std::string(t->text);
        // Replaces the item built above instead of adding to it, so a member name reads name:a and
        // can't be mistaken for a string value.
        if (t->isName) item = "name:" + std::string(t->text);
        out.push_back(item);
    }
    return out;
}

using V = std::vector<std::string>;

TEST(JsonReader, ReadsTokens) {
    // One expected text is split into two literals because a hex escape in C++ takes every hex
    // digit that follows, so the letter A would otherwise be read as part of \xbd.
    const std::pair<std::string, V> cases[] = {
        {"{}", {"object", "end of object", "end"}},
        {" [ ] \r\n\t", {"array", "end of array", "end"}},
        {R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
         {"object", "name:a", "number:1", "name:b", "array", "true", "false", "null", "end of array", "name:c",
          "object", "name:d", "string:e", "end of object", "end of object", "end"}},
        {"-0.5e+3", {"number:-0.5e+3", "end"}},
        {"0", {"number:0", "end"}},
        {R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", {"string:a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80", "end"}},
        {R"("\ud800")", {"string:\xef\xbf\xbd", "end"}},    // lone high surrogate
        {R"("\udc00x")", {"string:\xef\xbf\xbdx", "end"}},  // lone low surrogate
        {R"("\ud800\u0041")",
         {"string:\xef\xbf\xbd"
          "A",
          "end"}},                                           // high then not low
        {"\"bad\xff\"", {"string:bad\xef\xbf\xbd", "end"}},  // invalid UTF-8 tolerated
        {"\"\xc3\xa9\"", {"string:\xc3\xa9", "end"}},
        {R"({"a":1,"a":2})", {"object", "name:a", "number:1", "name:a", "number:2", "end of object", "end"}},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(tokens(in), want) << quote(in);
}

// Tokens before the fault may already have been handed out: [1,] gives the array and the number
// first. A zero is a complete number, so in 01 the 1 is blamed as text after the top-level value,
// and in [01] as text after an array element.
TEST(JsonReader, RefusesMalformedInput) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "unexpected end of JSON input"},
        {"   ", "unexpected end of JSON input"},
        {"{", "unexpected end of JSON input"},
        {R"({"a":1)", "unexpected end of JSON input"},
        {R"({"a")", "unexpected end of JSON input"},
        {R"({"a":)", "unexpected end of JSON input"},
        {R"("abc)", "unexpected end of JSON input"},
        {"-", "unexpected end of JSON input"},
        {"1.", "unexpected end of JSON input"},
        {"1e", "unexpected end of JSON input"},
        {"tru", "unexpected end of JSON input"},
        {"{}}", "invalid character '}' after top-level value"},
        {"{} {}", "invalid character '{' after top-level value"},
        {"01", "invalid character '1' after top-level value"},
        {"truex", "invalid character 'x' after top-level value"},
        {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
        {"nul", "unexpected end of JSON input"},
        {"[1,]", "invalid character ']' looking for beginning of value"},
        {"[1 2]", "invalid character '2' after array element"},
        {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
        {R"({"a" 1})", "invalid character '1' after object key"},
        {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
        {"{1:2}", "invalid character '1' looking for beginning of object key string"},
        {"[01]", "invalid character '1' after array element"},
        {"-a", "invalid character 'a' in numeric literal"},
        {"1.a", "invalid character 'a' after decimal point in numeric literal"},
        {"1e+a", "invalid character 'a' in exponent of numeric literal"},
        {"+1", "invalid character '+' looking for beginning of value"},
        {".1", "invalid character '.' looking for beginning of value"},
        {"\"a\tb\"", "invalid character '\\x09' in string literal"},
        {R"("\x")", "invalid character 'x' in string escape code"},
        {R"("\u12G4")", "invalid character 'G' in \\u hexadecimal character escape"},
        {"\xef\xbb\xbf{}", "invalid character '\\xef' looking for beginning of value"},
        {"[\"a\":1]", "invalid character ':' after array element"},
        {"{\"a\":1]", "invalid character ']' after object key:value pair"},
        {"[1}", "invalid character '}' after array element"},
    };
    for (const auto& [in, want] : cases) {
        const V got = tokens(in);
        // Comparing the last entry also catches input that is wrongly accepted, since its list
        // closes with "end". The list can't be empty, because the first pass of the loop in tokens
        // adds an entry either way.
        EXPECT_EQ(got.back(), "error:" + want) << quote(in);
    }
}

// The third call passes the comma and meets the closing bracket. From then on more answers false,
// so a loop on it stops for an error just as for the end of the array, and failed or the next call
// has to tell them apart.
TEST(JsonReader, ErrorIsSticky) {
    Reader r("[1,]");
    ASSERT_TRUE(r.next());
    ASSERT_TRUE(r.next());
    auto bad = r.next();
    ASSERT_FALSE(bad);
    EXPECT_TRUE(r.failed());
    EXPECT_FALSE(r.more());
    EXPECT_EQ(r.next().error().text(), bad.error().text());
    EXPECT_EQ(r.rawValue().error().text(), bad.error().text());
}

// Asking more takes no token. The answer is about the innermost open container: false inside the
// empty array, and once that is closed, false for the object around it.
TEST(JsonReader, MoreTellsWhetherAnElementFollows) {
    Reader r(R"([ 1 , {"k": [] } ])");
    ASSERT_EQ(r.next()->kind, Kind::BeginArray);
    EXPECT_TRUE(r.more());
    EXPECT_EQ(r.next()->kind, Kind::Number);
    EXPECT_TRUE(r.more());
    ASSERT_EQ(r.next()->kind, Kind::BeginObject);
    EXPECT_TRUE(r.more());
    EXPECT_TRUE(r.next()->isName);
    ASSERT_EQ(r.next()->kind, Kind::BeginArray);
    EXPECT_FALSE(r.more());
    EXPECT_EQ(r.next()->kind, Kind::EndArray);
    EXPECT_FALSE(r.more());
    EXPECT_EQ(r.next()->kind, Kind::EndObject);
    EXPECT_FALSE(r.more());
    EXPECT_EQ(r.next()->kind, Kind::EndArray);
    EXPECT_EQ(r.next()->kind, Kind::End);
    EXPECT_EQ(r.next()->kind, Kind::End);
}

TEST(JsonReader, RawValueIsTheExactText) {
    const std::string input =
        R"( { "s" : "a\u0041\n" , "n" : -1.50E+2 , "o" : { "x" : [ 1 , 2 ] , "y" : {} } , "l" : null , "t":true } )";
    Reader r(input);
    ASSERT_EQ(r.next()->kind, Kind::BeginObject);
    std::vector<std::pair<std::string, std::string>> members;
    while (r.more()) {
        auto name = r.next();
        ASSERT_TRUE(name) << name.error().text();
        // Copied before rawValue moves the reader on, so the pair doesn't depend on how long the
        // token's text stays valid.
        const std::string n(name->text);
        auto raw = r.rawValue();
        ASSERT_TRUE(raw) << raw.error().text();
        members.emplace_back(n, std::string(*raw));
    }
    EXPECT_EQ(r.next()->kind, Kind::EndObject);
    EXPECT_EQ(r.next()->kind, Kind::End);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"s", R"("a\u0041\n")"}, {"n", "-1.50E+2"}, {"o", R"({ "x" : [ 1 , 2 ] , "y" : {} })"},
        {"l", "null"},           {"t", "true"},
    };
    EXPECT_EQ(members, want);
}

TEST(JsonReader, RawValueAtTopAndInArrays) {
    {
        Reader r("  [1, [2, 3] , \"x\"]  ");
        auto raw = r.rawValue();
        ASSERT_TRUE(raw);
        EXPECT_EQ(*raw, "[1, [2, 3] , \"x\"]");
        EXPECT_EQ(r.next()->kind, Kind::End);
    }
    {
        Reader r("[1, [2, 3] , \"x\"]");
        ASSERT_EQ(r.next()->kind, Kind::BeginArray);
        std::vector<std::string> items;
        while (r.more()) items.emplace_back(*r.rawValue());
        EXPECT_EQ(items, (std::vector<std::string>{"1", "[2, 3]", "\"x\""}));
    }
    {
        Reader r("[]");
        ASSERT_EQ(r.next()->kind, Kind::BeginArray);
        EXPECT_FALSE(r.rawValue());  // the caller should have asked more()
    }
    {
        // A raw read checks the grammar of what it skips, with the same messages as next, so a bad
        // nested value is refused here and not when the slice is parsed later.
        Reader r(R"({"a":[1,}])");
        ASSERT_EQ(r.next()->kind, Kind::BeginObject);
        ASSERT_TRUE(r.next());
        auto raw = r.rawValue();
        ASSERT_FALSE(raw);
        EXPECT_EQ(raw.error().text(), "invalid character '}' looking for beginning of value");
    }
}

// Only the elements of the outermost array are collected: [[[1],[2]],3] gives [[1],[2]] and 3. The
// string "x]" is there because a bracket inside quotes must not close the array. Splitting the raw
// text afterwards with rawElements has to give the same list.
TEST(JsonReader, RawValueCollectsArrayElements) {
    for (const char* input : {"[]", "[1]", " [ {\"a\":[1,[2]]} , [[]], \"x]\", null, -1e5, {} ] ", "[[[1],[2]],3]"}) {
        Reader r(input);
        std::vector<std::string_view> collected;
        auto raw = r.rawValue(&collected);
        ASSERT_TRUE(raw) << input;
        auto separate = rawElements(*raw);
        ASSERT_TRUE(separate) << input;
        EXPECT_EQ(collected, *separate) << input;
    }
    // Not an array: nothing is collected.
    Reader r(R"({"a":[1,2]})");
    std::vector<std::string_view> collected;
    ASSERT_TRUE(r.rawValue(&collected));
    EXPECT_TRUE(collected.empty());
}

TEST(JsonReader, DeepNestingFailsWithoutRecursion) {
    for (const char open : {'[', '{'}) {
        std::string deep;
        // Nothing is ever closed, yet the expected error is the depth and not the end of input, so
        // the cap must stop the reader before it has read all 100000 levels.
        for (int i = 0; i < 100000; ++i) {
            if (open == '{')
                deep += "{\"a\":";
            else
                deep += '[';
        }
        Reader r(deep);
        Result<Token> t = r.next();
        while (t && t->kind != Kind::End) t = r.next();
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().text(), "exceeded max depth");
    }
    // Inside a member value read raw.
    std::string deep = "{\"a\":" + std::string(100000, '[');
    Reader r(deep);
    ASSERT_TRUE(r.next());
    ASSERT_TRUE(r.next());
    auto raw = r.rawValue();
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().text(), "exceeded max depth");
    // The cap itself is accepted.
    std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
    Reader fine(ok);
    auto whole = fine.rawValue();
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(whole->size(), ok.size());
}

}  // namespace
}  // namespace ulmor::updater::json
