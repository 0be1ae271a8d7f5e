/*
 * Tests the JSON decoder, its integer and array helpers and the writer against exact results and
 * exact error texts. The decoder is driven through two local helpers that bind member names to
 * struct fields: a record of two strings for the lenient matching rules, and a larger one for the
 * typed fields, with a nested decoder for list elements and objects. The writer is checked by its
 * output and by reading that output back.
 */
#include "updater/json_decode.h"

#include <gtest/gtest.h>

#include "base/quote.h"
#include "base/utf8.h"
#include "updater/json_writer.h"

namespace ulmor::updater::json {
namespace {

// The launcher's active-release record, decoded exactly as it does.
struct Installed {
    std::string Version;
    std::string SHA256;
    bool operator==(const Installed&) const = default;
};

// decode fills `rec` through the field list; a member absent from the input keeps its empty
// default.
Result<Installed> decodeInstalled(std::string_view bytes) {
    Installed rec;
    if (auto st = decode(bytes, {text("Version", rec.Version), text("SHA256", rec.SHA256)}); !st) {
        return std::unexpected(st.error());
    }
    return rec;
}

TEST(JsonDecode, ActiveRecordLenientRules) {
    // Names match in any letter case, and the last of several matching members wins: "Version"
    // then "version" leaves 2.0.0. Unknown members are skipped, nested values included. Null, for
    // a member or as the entire input, gives empty strings. The invalid byte 0xFF arrives as
    // U+FFFD, three bytes in UTF-8.
    const std::pair<std::string, Installed> cases[] = {
        {R"({"Version":"1.4.0","SHA256":"aa"})", {"1.4.0", "aa"}},
        {R"({"version":"1.4.0","sha256":"aa"})", {"1.4.0", "aa"}},
        {R"({"VERSION":"1.4.0","Sha256":"aa"})", {"1.4.0", "aa"}},
        {R"({"Version":"1.4.0","Extra":{"x":[1,2,{"y":null}]},"n":5})", {"1.4.0", ""}},
        {R"({"Version":"1.0.0","Version":"2.0.0"})", {"2.0.0", ""}},
        {R"({"Version":"1.0.0","version":"2.0.0"})", {"2.0.0", ""}},
        {R"({"Version":null,"SHA256":"x"})", {"", "x"}},
        {"null", {"", ""}},
        {" null \n", {"", ""}},
        {"{}", {"", ""}},
        {R"({"Version":"1.\u0034.0"})", {"1.4.0", ""}},
        {"{\"Version\":\"1.4.0\xff\"}", {"1.4.0\xef\xbf\xbd", ""}},  // invalid UTF-8 tolerated
        {"\t{\"Version\" : \"1\" }\r\n", {"1", ""}},
    };
    for (const auto& [in, want] : cases) {
        auto got = decodeInstalled(in);
        ASSERT_TRUE(got) << quote(in) << ": " << got.error().text();
        EXPECT_EQ(*got, want) << quote(in);
    }
}

TEST(JsonDecode, ActiveRecordRefusals) {
    // A wrong type names the member and the kind found; at the top level there is no member to
    // name. The "Other" case shows that the value of an unknown member must still be well-formed,
    // and "nul" counts as input that ends too early, not as a wrong literal.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"Version":1})", R"(JSON member "Version": expected a string, got number)"},
        {R"({"SHA256":["a"]})", R"(JSON member "SHA256": expected a string, got array)"},
        {R"({"Version":true})", R"(JSON member "Version": expected a string, got true)"},
        {"[]", "expected an object, got array"},
        {"\"x\"", "expected an object, got string"},
        {"5", "expected an object, got number"},
        {"", "unexpected end of JSON input"},
        {"{", "unexpected end of JSON input"},
        {R"({"Version":"1"} x)", "invalid character 'x' after top-level value"},
        {R"({"Version":"1"}{})", "invalid character '{' after top-level value"},
        {R"({"Version":"1",})", "invalid character '}' looking for beginning of object key string"},
        {R"({"Other":[1,}]})", "invalid character '}' looking for beginning of value"},
        {"nul", "unexpected end of JSON input"},
    };
    for (const auto& [in, want] : cases) {
        auto got = decodeInstalled(in);
        ASSERT_FALSE(got) << quote(in);
        EXPECT_EQ(got.error().text(), want) << quote(in);
    }
}

TEST(JsonDecode, WriterOutputRoundTrips) {
    const std::string sha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    Writer w;
    w.beginObject().member("Version", "1.4.0").member("SHA256", sha).endObject();
    EXPECT_EQ(w.str(), R"({"Version":"1.4.0","SHA256":")" + sha + "\"}");
    // 29 bytes up to and including the opening quote of the digest, 64 digits, then the closing
    // quote and brace: 95.
    EXPECT_EQ(w.str().size(), 95u);
    auto back = decodeInstalled(w.str());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (Installed{"1.4.0", sha}));
}

struct Item {
    std::string Path;
    std::int64_t Size = 0;
    std::string SHA256;
};

// Has the shape that list<> and object<> take as their template argument, so one function decodes
// both the elements of "items" and "main".
Status decodeItem(Reader& r, Item& item) {
    return decodeObject(r, {text("path", item.Path), integer("size", item.Size), text("sha256", item.SHA256)});
}

struct Record {
    std::string Name;
    std::int64_t Count = 0;
    Time When;
    std::string Blob;
    std::string Raw;
    std::vector<Item> Items;
    std::vector<std::string> Tags;
    Item Main;
};

Result<Record> decodeRecord(std::string_view in) {
    Record r;
    auto st = decode(in, {
                             text("name", r.Name),
                             integer("count", r.Count),
                             dateTime("when", r.When),
                             bytes("blob", r.Blob),
                             raw("raw", r.Raw),
                             list<decodeItem>("items", r.Items),
                             list<decodeText>("tags", r.Tags),
                             object<decodeItem>("main", r.Main),
                         });
    if (!st) return std::unexpected(st.error());
    return r;
}

TEST(JsonDecode, TypedFields) {
    // The offset is taken off: 12:00:00.5+02:00 is 10:00:00.5 UTC, hence 1714557600 seconds and
    // 500000000 nanoseconds. The two long numbers are the lowest and the highest of 64 bits. The
    // null in "items" still adds an element, with an empty path, which makes three.
    auto r = decodeRecord(R"({
        "name": "n\u00e9", "count": -9223372036854775808, "when": "2024-05-01T12:00:00.5+02:00",
        "blob": "aGVsbG8=", "raw": { "a" : [1, 2] },
        "items": [{"path": "a/b", "size": 9223372036854775807, "sha256": "00"}, {"PATH": "c"}, null],
        "tags": ["x", "y"], "main": {"path": "m"}
    })");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->Name, "n\xc3\xa9");
    EXPECT_EQ(r->Count, INT64_MIN);
    EXPECT_EQ(r->When, Time::fromUnix(1714557600, 500000000));
    EXPECT_EQ(r->Blob, "hello");
    // Spaces inside the braces are kept, those around the value are not.
    EXPECT_EQ(r->Raw, R"({ "a" : [1, 2] })");
    ASSERT_EQ(r->Items.size(), 3u);
    EXPECT_EQ(r->Items[0].Path, "a/b");
    EXPECT_EQ(r->Items[0].Size, INT64_MAX);
    EXPECT_EQ(r->Items[1].Path, "c");
    EXPECT_EQ(r->Items[2].Path, "");
    EXPECT_EQ(r->Tags, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(r->Main.Path, "m");
}

TEST(JsonDecode, RepeatedListIsReplaced) {
    // The second array replaces the first instead of adding to it, and a later null empties a
    // field already set to "hi".
    auto r = decodeRecord(R"({"tags":["a","b"],"Tags":["c"],"blob":"aGk=","blob":null})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Tags, (std::vector<std::string>{"c"}));
    EXPECT_EQ(r->Blob, "");
}

TEST(JsonDecode, TypedFieldRefusals) {
    // An integer must be written as one: 1.0 and 1e3 are refused although their values are whole.
    // 9223372036854775808 is one above the highest 64-bit value. The unpadded "aGVsbG8" fails at
    // byte 7, its own length, and the space in the next case at its index 4. Errors inside an
    // array name the inner member, here "size", or none when the element itself has the wrong
    // type.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"count":1.0})", R"(JSON member "count": number 1.0 is not a 64-bit integer)"},
        {R"({"count":1e3})", R"(JSON member "count": number 1e3 is not a 64-bit integer)"},
        {R"({"count":-0.0})", R"(JSON member "count": number -0.0 is not a 64-bit integer)"},
        {R"({"count":"5"})", R"(JSON member "count": expected an integer number, got string)"},
        {R"({"count":9223372036854775808})",
         R"(JSON member "count": number 9223372036854775808 is not a 64-bit integer)"},
        {R"({"count":-9223372036854775809})",
         R"(JSON member "count": number -9223372036854775809 is not a 64-bit integer)"},
        {R"({"count":true})", R"(JSON member "count": expected an integer number, got true)"},
        {R"({"when":"2024-05-01"})", R"(JSON member "when": invalid RFC 3339 date-time "2024-05-01")"},
        {R"({"when":5})", R"(JSON member "when": expected an RFC 3339 date-time string, got number)"},
        {R"({"blob":"aGVsbG8"})", R"(JSON member "blob": illegal base64 data at input byte 7)"},
        {R"({"blob":"aGVs bG8="})", R"(JSON member "blob": illegal base64 data at input byte 4)"},
        {R"({"blob":{}})", R"(JSON member "blob": expected a Base64 string, got object)"},
        {R"({"items":{}})", R"(JSON member "items": expected an array, got object)"},
        {R"({"items":[{"size":"1"}]})", R"(JSON member "size": expected an integer number, got string)"},
        {R"({"items":[5]})", "expected an object, got number"},
        {R"({"tags":[1]})", "expected a string, got number"},
        {R"({"main":[]})", "expected an object, got array"},
        {R"({"items":[{"size":1,}]})", "invalid character '}' looking for beginning of object key string"},
    };
    for (const auto& [in, want] : cases) {
        auto got = decodeRecord(in);
        ASSERT_FALSE(got) << quote(in);
        EXPECT_EQ(got.error().text(), want) << quote(in);
    }
}

TEST(JsonDecode, ParseInteger) {
    EXPECT_EQ(parseInteger("0"), 0);
    EXPECT_EQ(parseInteger("-0"), 0);
    EXPECT_EQ(parseInteger("1099511627776"), 1099511627776);
    EXPECT_EQ(parseInteger("-1"), -1);
    // The last text has 20 digits, while the highest 64-bit value has 19.
    for (const char* bad : {"", "-", "1.5", "1e2", "12a", "99999999999999999999"})
        EXPECT_FALSE(parseInteger(bad)) << bad;
}

TEST(JsonDecode, RawElements) {
    // Each element runs from its first to its last character: `[ ]` keeps its inner space while
    // the spaces around it are dropped.
    auto items = rawElements(R"( [ {"a" : 1} , 2 ,"x", [ ] ] )");
    ASSERT_TRUE(items);
    EXPECT_EQ(*items, (std::vector<std::string_view>{R"({"a" : 1})", "2", "\"x\"", "[ ]"}));
    EXPECT_TRUE(rawElements("[]")->empty());
    EXPECT_EQ(rawElements("{}").error().text(), "expected an array, got object");
    EXPECT_EQ(rawElements("[1] 2").error().text(), "invalid character '2' after top-level value");
    EXPECT_EQ(rawElements("[1,]").error().text(), "invalid character ']' looking for beginning of value");
}

TEST(JsonWriter, EscapesStrings) {
    // The control string is built with its length, as it starts with a zero byte that would end a
    // plain literal. 0x7f, the slash and <&> stay unescaped, and valid multi-byte characters pass
    // through, except U+2028 and U+2029.
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"a\"b\\c/", R"("a\"b\\c/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"a\xffz", R"("a\ufffdz")"},
        {"<&>", R"("<&>")"},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(quoteString(in), want) << quote(in);
        // And it reads back as the text (invalid bytes as U+FFFD).
        Reader r(want);
        auto t = r.next();
        ASSERT_TRUE(t) << t.error().text();
        if (isValidUtf8(in))
            EXPECT_EQ(t->text, in);
        else
            EXPECT_EQ(t->text, "a\xef\xbf\xbdz");
    }
}

TEST(JsonWriter, NestsWithCommas) {
    Writer w;
    // The value after a key takes no comma, so the bracket directly follows the colon of "l". Once
    // the array closes, the outer object still counts as filled and "o" gets its comma.
    w.beginObject().member("a", 1).key("l").beginArray();
    w.beginObject().member("p", "x").member("n", std::int64_t{-5}).endObject();
    w.beginObject().endObject();
    w.string("s").integer(0);
    w.endArray().key("o").beginObject().endObject().member("z", "").endObject();
    EXPECT_EQ(w.str(), R"({"a":1,"l":[{"p":"x","n":-5},{},"s",0],"o":{},"z":""})");
}

}  // namespace
}  // namespace ulmor::updater::json
