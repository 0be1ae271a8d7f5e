/*
 * Tests reading with a byte limit and parsing a JSON object against an exact set of member names.
 * ReadBounded is driven by readers that count what is taken from them, while strictObject's
 * answers are flattened to one string by describe and compared with tables. The JSONTestSuite
 * tests send each file both through the streaming reader and through strictObject, which gets its
 * names from a first pass over the same input. That separates plain JSON syntax from the stricter
 * rules for objects.
 */
#include "updater/strict_object.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "base/quote.h"
#include "tests/support/readers.h"
#include "updater/bounded_read.h"
#include "updater/json_reader.h"

namespace ulmor::updater {
namespace {

using ulmor::testing::EndlessReader;
using ulmor::testing::ScriptedReader;

TEST(ReadBounded, Limits) {
    struct Case {
        std::int64_t limit;
        std::size_t length;
        std::optional<std::string> error;
        std::size_t taken;
    };
    // Limits from 0 to 1536000 are valid, and others are refused with nothing taken. An input that
    // is too long costs exactly one byte beyond the limit: with limit 5 and six bytes, the sixth
    // tells "too long" from "just full". The 3000000-byte row stops at 1536001 for the same
    // reason.
    const Case cases[] = {
        {1536000, 1536000, std::nullopt, 1536000},
        {1536000, 1536001, "input exceeds byte limit", 1536001},
        {1536000, 3000000, "input exceeds byte limit", 1536001},
        {1536001, 10, "invalid read limit", 0},
        {-1, 10, "invalid read limit", 0},
        {INT64_MIN, 10, "invalid read limit", 0},
        {INT64_MAX, 10, "invalid read limit", 0},
        {0, 0, std::nullopt, 0},
        {0, 1, "input exceeds byte limit", 1},
        {5, 5, std::nullopt, 5},
        {5, 6, "input exceeds byte limit", 6},
        {100000, 99999, std::nullopt, 99999},
    };
    for (const Case& c : cases) {
        // Even the largest chunk, 1048576 bytes, is smaller than the 1536000-byte input, so that
        // row needs several reads at every chunk size.
        for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{7}, std::size_t{65536}}) {
            // Serving 1536000 bytes in sevens would take about 219000 reads, so the smallest chunk
            // is kept for short inputs.
            if (chunk == 7 && c.length > 200000) continue;
            std::string bytes(c.length, 'a');
            // The letters repeat every 26 bytes and none of the chunk sizes is a multiple of 26,
            // so a chunk that is repeated or put in the wrong place changes the text and fails the
            // comparison.
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
            ScriptedReader in(bytes, chunk);
            auto got = ReadBounded(in, c.limit);
            if (c.error) {
                ASSERT_FALSE(got) << c.limit << " " << c.length;
                EXPECT_EQ(got.error().text(), *c.error);
            } else {
                ASSERT_TRUE(got) << got.error().text();
                EXPECT_EQ(*got, bytes);
            }
            EXPECT_EQ(in.taken(), c.taken) << c.limit << " " << c.length;
            // This picks the rows with an invalid limit, where the stream must not be asked even
            // once. The row with limit 0 and length 0 also takes nothing but has no error, so it
            // is left out.
            if (c.taken == 0 && c.error) {
                EXPECT_EQ(in.calls(), 0u);
            }
        }
    }
}

TEST(ReadBounded, EndlessStreamIsCutOff) {
    // This stream has no end, so the test can finish only if ReadBounded stops by itself, one byte
    // past the limit.
    EndlessReader in;
    auto got = ReadBounded(in, kEnvelopeByteLimit);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "input exceeds byte limit");
    EXPECT_EQ(in.taken(), 1536001u);
}

TEST(ReadBounded, StreamErrorPassesUnchanged) {
    ScriptedReader in("partial", 3);
    // The seven bytes stay far below the limit of 100, so the stream's own failure decides the
    // result. Both its text and its kind must come through without being wrapped.
    in.failWith("connection reset");
    auto got = ReadBounded(in, 100);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "connection reset");
    EXPECT_EQ(got.error().kind(), ErrorKind::Transport);
    // A failure after the limit was passed is never reached.
    ScriptedReader longer("0123456789", 4);
    // With limit 5 the sixth byte already settles the answer, while the failure waits behind the
    // tenth.
    longer.failWith("late failure");
    EXPECT_EQ(ReadBounded(longer, 5).error().text(), "input exceeds byte limit");
}

// Joins the members in the map's own iteration order, which the table expects to be the order of
// the input: the row that has b first wants "b" first. Values are shown raw, so quotes, escapes
// and inner spaces must survive.
std::string describe(const Result<MemberMap>& got) {
    if (!got) return "error: " + got.error().text();
    std::string out;
    for (const auto& [name, raw] : *got) out += name + "=" + raw + ";";
    return out;
}

TEST(StrictObject, Table) {
    const std::pair<std::string, std::string> cases[] = {
        // Accepted, raw texts as written.
        {R"({"a":1,"b":"x"})", "a=1;b=\"x\";"},
        {R"({"b" : "x" , "a" : 1 })", "b=\"x\";a=1;"},
        {"\t{\"a\":1,\"b\":2}\r\n \n", "a=1;b=2;"},
        {R"({"a":"null","b":"x\u0041\n"})", "a=\"null\";b=\"x\\u0041\\n\";"},
        {R"({"a":{ "c" : [ 1, {"a":null,"a":0} ] },"b":-1.5e3})",
         "a={ \"c\" : [ 1, {\"a\":null,\"a\":0} ] };b=-1.5e3;"},
        {R"({"\u0061":true,"\u0062":false})", "a=true;b=false;"},
        {R"({"a":[],"b":{}})", "a=[];b={};"},
        // Missing, unknown, case, duplicate, null.
        {R"({"a":1})", "error: missing required field"},
        {"{}", "error: missing required field"},
        {R"({"a":1,"b":2,"c":3})", "error: unknown field \"c\""},
        {R"({"c":[1,})", "error: unknown field \"c\""},  // its malformed value is never reached
        {R"({"A":1,"b":2})", "error: unknown field \"A\""},
        {R"({"a\n":1})", "error: unknown field \"a\\n\""},
        {R"({"a":1,"a":1,"b":2})", "error: duplicate field \"a\""},
        {R"({"a":1,"a":[1,})", "error: duplicate field \"a\""},
        {R"({"a":1,"\u0061":2,"b":2})", "error: duplicate field \"a\""},
        {R"({"a":null,"b":2})", "error: null field \"a\""},
        {R"({"a":1,"b":null})", "error: null field \"b\""},
        // Not an object.
        {"", "error: expected JSON object"},
        {" \n\t ", "error: expected JSON object"},
        {"[]", "error: expected JSON object"},
        {"[{\"a\":1,\"b\":2}]", "error: expected JSON object"},
        {"\"a\"", "error: expected JSON object"},
        {"12", "error: expected JSON object"},
        {"null", "error: expected JSON object"},
        {"}", "error: expected JSON object"},
        {"x{}", "error: expected JSON object"},
        {"\xef\xbb\xbf{\"a\":1,\"b\":2}", "error: expected JSON object"},
        // Trailing data wins over a missing field.
        {R"({"a":1,"b":2} {})", "error: trailing JSON data"},
        {R"({"a":1,"b":2}x)", "error: trailing JSON data"},
        {R"({"a":1,"b":2}})", "error: trailing JSON data"},
        {R"({"a":1}{"b":2})", "error: trailing JSON data"},
        {R"({} 1)", "error: trailing JSON data"},
        {std::string("{\"a\":1,\"b\":2}\0", 14), "error: trailing JSON data"},
        // UTF-8 first, anywhere.
        {"{\"a\":\"\xff\",\"b\":2}", "error: invalid UTF-8"},
        {"{\"a\":1,\"b\":2} \xc3", "error: invalid UTF-8"},
        {"{\"c\xc0\xaf\":1}", "error: invalid UTF-8"},
        {"\xed\xa0\x80", "error: invalid UTF-8"},
        // The reader's own errors, unchanged.
        {R"({"a":1,"b":2)", "error: unexpected end of JSON input"},
        {R"({"a":1,"b")", "error: unexpected end of JSON input"},
        {R"({"a":1,)", "error: unexpected end of JSON input"},
        {"{", "error: unexpected end of JSON input"},
        {R"({"a":1,"b":2,})", "error: invalid character '}' looking for beginning of object key string"},
        {R"({"a":1 "b":2})", "error: invalid character '\"' after object key:value pair"},
        {R"({"a" 1})", "error: invalid character '1' after object key"},
        {R"({"a":01,"b":2})", "error: invalid character '1' after object key:value pair"},
        {R"({"a":[1,],"b":2})", "error: invalid character ']' looking for beginning of value"},
        {R"({a:1})", "error: invalid character 'a' looking for beginning of object key string"},
        {R"({"a":tru,"b":2})", "error: invalid character ',' in literal true (expecting 'e')"},
        // A literal that runs on is the reader's error, null as well as true.
        {R"({"a":nullx,"b":2})", "error: invalid character 'x' after object key:value pair"},
        {R"({"a":truex,"b":2})", "error: invalid character 'x' after object key:value pair"},
        {R"({"b":2,"a":null "c":1})", "error: invalid character '\"' after object key:value pair"},
        {"{\"a\":\"x\ty\",\"b\":2}", "error: invalid character '\\x09' in string literal"},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(describe(strictObject(in, {"a", "b"})), want) << quote(in);
    }
}

TEST(StrictObject, ResultOwnsItsTexts) {
    // The input lives on the heap so that it can be freed before the result is looked at. A map
    // that kept views into it would then read released memory.
    auto input = std::make_unique<std::string>(R"({"x":{"k" : [1]}})");
    auto got = strictObject(*input, {"x"});
    input.reset();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->at("x"), R"({"k" : [1]})");
    EXPECT_EQ(got->find("y"), nullptr);
    // For an absent name, find returns a null pointer but at returns an empty text instead of
    // throwing.
    EXPECT_EQ(got->at("y"), "");
}

TEST(StrictObject, DeepNestingInsideAValue) {
    // None of the 100000 brackets is closed, so the depth error must be raised before the end of
    // input is reached; otherwise the answer would be "unexpected end of JSON input".
    const std::string deep = "{\"a\":" + std::string(100000, '[');
    EXPECT_EQ(describe(strictObject(deep, {"a"})), "error: exceeded max depth");
    // The same depth is reached through objects, where each level also has a member name to read.
    const std::string deepObjects = [] {
        std::string s = "{\"a\":";
        for (int i = 0; i < 100000; ++i) s += "{\"a\":";
        return s;
    }();
    EXPECT_EQ(describe(strictObject(deepObjects, {"a"})), "error: exceeded max depth");
}

// ---- JSONTestSuite (nst/JSONTestSuite, test_parsing/) ----

std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps the bytes as stored; translated line endings would change what the suite
    // tests.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The whole input read as one value by the streaming reader.
bool readerAccepts(std::string_view data) {
    // One complete value is not enough: the token after it must be End, so an input such as "1 2"
    // is refused although its first value is fine.
    json::Reader r(data);
    if (!r.rawValue()) return false;
    auto end = r.next();
    return end && end->kind == json::Kind::End;
}

// The distinct top-level member names as far as the reader gets, so that
// strictObject is asked with exactly the names that the input holds.
std::vector<std::string> topLevelNames(std::string_view data) {
    // An input that does not open an object gives an empty list, which leaves strictObject to
    // report that itself.
    std::vector<std::string> names;
    json::Reader r(data);
    auto open = r.next();
    if (!open || open->kind != json::Kind::BeginObject) return names;
    // An error ends the loop but keeps the names found so far. A name is added before its value is
    // read, so for {"a":1,"b":tru} the list is a and b, and strictObject gets as far as the
    // malformed value instead of stopping at an unknown field.
    while (r.more()) {
        auto name = r.next();
        if (!name) break;
        std::string n(name->text);
        // A repeated name is listed once, so {"a":1,"a":2} asks for a alone and the duplicate is
        // left for strictObject to find.
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
        if (!r.rawValue()) break;
    }
    return names;
}

Result<MemberMap> strictWithOwnNames(std::string_view data) {
    const std::vector<std::string> names = topLevelNames(data);
    // The views point into names, which must stay alive and unchanged until strictObject returns.
    // The result may outlive both, since it owns its texts.
    const std::vector<std::string_view> views(names.begin(), names.end());
    return strictObject(data, views);
}

std::vector<std::filesystem::path> suiteFiles(char prefix) {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path dir = std::filesystem::path(ULMOR_TESTDATA_DIR) / "json" / "test_parsing";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // The length test comes first, so that both characters can be indexed and something
        // follows the prefix, as in "n_x".
        if (name.size() > 2 && name[0] == prefix && name[1] == '_') files.push_back(entry.path());
    }
    // A directory iterator gives no fixed order; sorting makes failures appear in the same order
    // on every machine.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(JsonTestSuite, EveryNFileIsRefused) {
    const auto files = suiteFiles('n');
    // The exact count guards the loop below: with an empty or incomplete data directory it would
    // check too little and still pass.
    ASSERT_EQ(files.size(), 188u);
    for (const auto& file : files) {
        const std::string data = readFile(file);
        EXPECT_FALSE(readerAccepts(data)) << file.filename();
        // The reader and strictObject are judged separately, because a refusal by one does not
        // prove a refusal by the other.
        auto got = strictWithOwnNames(data);
        EXPECT_FALSE(got) << file.filename() << ": " << describe(got);
    }
}

TEST(JsonTestSuite, EveryYFileIsReadAndEveryYObjectAccepted) {
    const auto files = suiteFiles('y');
    ASSERT_EQ(files.size(), 95u);
    // These two files are valid JSON, and the reader must accept them. strictObject refuses them
    // because they repeat a member name, so they are expected failures with a fixed text.
    const std::map<std::string, std::string> refusedObjects = {
        {"y_object_duplicated_key.json", "duplicate field \"a\""},
        {"y_object_duplicated_key_and_value.json", "duplicate field \"a\""},
    };
    int objects = 0;
    for (const auto& file : files) {
        const std::string data = readFile(file);
        const std::string name = file.filename().string();
        EXPECT_TRUE(readerAccepts(data)) << name;
        json::Reader r(data);
        // The kind of the first token decides which answer is expected. Taking value() unchecked
        // relies on the first token of a y file being readable.
        const bool isObject = r.next().value().kind == json::Kind::BeginObject;
        auto got = strictWithOwnNames(data);
        // Arrays, strings and bare literals are good JSON but not objects, so strictObject must
        // give this one error for them.
        if (!isObject) {
            ASSERT_FALSE(got) << name;
            EXPECT_TRUE(got.error().text() == "expected JSON object") << name << ": " << got.error().text();
            continue;
        }
        // Counted before the lookup, so the total of 12 includes the two refused files and leaves
        // ten that must be accepted.
        ++objects;
        if (auto it = refusedObjects.find(name); it != refusedObjects.end()) {
            ASSERT_FALSE(got) << name;
            EXPECT_EQ(got.error().text(), it->second) << name;
        } else {
            EXPECT_TRUE(got) << name << ": " << describe(got);
        }
    }
    EXPECT_EQ(objects, 12);
}

TEST(JsonTestSuite, IFileOutcomesArePinned) {
    // File -> (the reader accepts it, strictObject's answer).
    const std::map<std::string, std::pair<bool, std::string>> pinned = {
        {"i_number_double_huge_neg_exp.json", {true, "error: expected JSON object"}},
        {"i_number_huge_exp.json", {true, "error: expected JSON object"}},
        {"i_number_neg_int_huge_exp.json", {true, "error: expected JSON object"}},
        {"i_number_pos_double_huge_exp.json", {true, "error: expected JSON object"}},
        {"i_number_real_neg_overflow.json", {true, "error: expected JSON object"}},
        {"i_number_real_pos_overflow.json", {true, "error: expected JSON object"}},
        {"i_number_real_underflow.json", {true, "error: expected JSON object"}},
        {"i_number_too_big_neg_int.json", {true, "error: expected JSON object"}},
        {"i_number_too_big_pos_int.json", {true, "error: expected JSON object"}},
        {"i_number_very_big_negative_int.json", {true, "error: expected JSON object"}},
        {"i_object_key_lone_2nd_surrogate.json", {true, "\xef\xbf\xbd=0;"}},
        {"i_string_1st_surrogate_but_2nd_missing.json", {true, "error: expected JSON object"}},
        {"i_string_1st_valid_surrogate_2nd_invalid.json", {true, "error: expected JSON object"}},
        {"i_string_UTF-16LE_with_BOM.json", {false, "error: invalid UTF-8"}},
        {"i_string_UTF-8_invalid_sequence.json", {true, "error: invalid UTF-8"}},
        {"i_string_UTF8_surrogate_U+D800.json", {true, "error: invalid UTF-8"}},
        {"i_string_incomplete_surrogate_and_escape_valid.json", {true, "error: expected JSON object"}},
        {"i_string_incomplete_surrogate_pair.json", {true, "error: expected JSON object"}},
        {"i_string_incomplete_surrogates_escape_valid.json", {true, "error: expected JSON object"}},
        {"i_string_invalid_lonely_surrogate.json", {true, "error: expected JSON object"}},
        {"i_string_invalid_surrogate.json", {true, "error: expected JSON object"}},
        {"i_string_invalid_utf-8.json", {true, "error: invalid UTF-8"}},
        {"i_string_inverted_surrogates_U+1D11E.json", {true, "error: expected JSON object"}},
        {"i_string_iso_latin_1.json", {true, "error: invalid UTF-8"}},
        {"i_string_lone_second_surrogate.json", {true, "error: expected JSON object"}},
        {"i_string_lone_utf8_continuation_byte.json", {true, "error: invalid UTF-8"}},
        {"i_string_not_in_unicode_range.json", {true, "error: invalid UTF-8"}},
        {"i_string_overlong_sequence_2_bytes.json", {true, "error: invalid UTF-8"}},
        {"i_string_overlong_sequence_6_bytes.json", {true, "error: invalid UTF-8"}},
        {"i_string_overlong_sequence_6_bytes_null.json", {true, "error: invalid UTF-8"}},
        {"i_string_truncated-utf-8.json", {true, "error: invalid UTF-8"}},
        {"i_string_utf16BE_no_BOM.json", {false, "error: invalid UTF-8"}},
        {"i_string_utf16LE_no_BOM.json", {false, "error: invalid UTF-8"}},
        {"i_structure_500_nested_arrays.json", {true, "error: expected JSON object"}},
        {"i_structure_UTF-8_BOM_empty_object.json", {false, "error: expected JSON object"}},
    };
    const auto files = suiteFiles('i');
    // Equal counts here, together with the lookup of each file below, mean that no pinned entry is
    // left without a file.
    ASSERT_EQ(files.size(), pinned.size());
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        const auto it = pinned.find(name);
        // This has to stop the test, because the iterator is dereferenced just below.
        ASSERT_NE(it, pinned.end()) << name;
        const std::string data = readFile(file);
        EXPECT_EQ(readerAccepts(data), it->second.first) << name;
        EXPECT_EQ(describe(strictWithOwnNames(data)), it->second.second) << name;
    }
}

}  // namespace
}  // namespace ulmor::updater
