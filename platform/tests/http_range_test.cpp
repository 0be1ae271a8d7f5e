/*
 * Checks, from tables of header texts, the rules for continuing a partly fetched file. A
 * Content-Range value is parsed, a validator is chosen from a response, and a 206 is then matched
 * against the request's rangeFrom and ifRange and the known file size. The responses are built in
 * memory, so no server is needed.
 */
#include "platform/http_range.h"

#include <gtest/gtest.h>

namespace ulmor::platform::http {
namespace {

TEST(HttpRange, ReadsOnlyAWholeByteRange) {
    struct Row {
        const char* value;
        std::optional<ContentRange> expected;
    };
    // Both ends are inclusive, so the last byte must lie below the complete size: 0-0/1 is one
    // byte, while 100-200/200 runs one past the end. 18446744073709551616 is 2 to the 64th, one
    // more than 64 bits hold. The unit ignores case for ASCII only: \xc5\xbf is the long s, which
    // Unicode case folding would turn into s.
    const Row rows[] = {
        {"bytes 100-199/200", ContentRange{100, 199, 200}},
        {"  bytes 0-0/1\t", ContentRange{0, 0, 1}},
        {"bytes 100-199/*", std::nullopt},
        {"bytes */200", std::nullopt},
        {"bytes 100-99/200", std::nullopt},
        {"bytes 100-200/200", std::nullopt},
        {"bytes -1-199/200", std::nullopt},
        {"bytes +1-199/200", std::nullopt},
        {"bytes 1 -199/200", std::nullopt},
        {"Bytes 100-199/200", ContentRange{100, 199, 200}},
        {"BYTES 0-0/1", ContentRange{0, 0, 1}},
        {"bytes\t0-0/1", std::nullopt},
        {"byte\xc5\xbf 0-0/1", std::nullopt},
        {"items 100-199/200", std::nullopt},
        {"bytes 0-18446744073709551616/18446744073709551617", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        const auto range = parseContentRange(row.value);
        // Ends the test on a mismatch, so row.expected holds a value wherever it is dereferenced
        // below.
        ASSERT_EQ(range.has_value(), row.expected.has_value()) << row.value;
        if (range) {
            EXPECT_EQ(range->first, row.expected->first) << row.value;
            EXPECT_EQ(range->last, row.expected->last) << row.value;
            EXPECT_EQ(range->complete, row.expected->complete) << row.value;
        }
    }
}

TEST(HttpRange, TheValidatorIsAStrongETagElseLastModified) {
    struct Row {
        const char* etag;
        const char* lastModified;
        bool decoded;
        const char* expected;
    };
    const char* date = "Sat, 19 Dec 2026 07:00:00 GMT";
    // A tab, a non-ASCII byte or a DEL rules out a quoted tag, and the date takes its place. The
    // last row's date holds a DEL too, which leaves nothing. A decoded body gets no validator,
    // even with a strong tag.
    const Row rows[] = {
        {"\"abc\"", date, false, "\"abc\""},
        {"W/\"abc\"", date, false, date},
        {"", date, false, date},
        {"abc", "", false, ""},
        {"\"abc\"", date, true, ""},
        {"\"a\tb\"", date, false, date},
        {"\"caf\xc3\xa9\"", date, false, date},
        {"\"a\x7f\"", "Sat,\x7f", false, ""},
    };
    for (const Row& row : rows) {
        HttpResponse response;
        response.etag = row.etag;
        response.lastModified = row.lastModified;
        response.decoded = row.decoded;
        EXPECT_EQ(resumeValidator(response), row.expected) << row.etag << " / " << row.lastModified;
    }
}

// What a 206 to "Range: bytes=100-" of a 200-byte file must say to be used.
TEST(HttpRange, A206IsTakenOnlyFromTheByteAskedForToTheLast) {
    struct Row {
        const char* contentRange;
        bool decoded;
        const char* etag;
        bool taken;
    };
    // An absent tag is accepted, but one that differs from ifRange is not.
    const Row rows[] = {
        {"bytes 100-199/200", false, "\"v1\"", true},  {"Bytes 100-199/200", false, "", true},
        {"bytes 100-149/200", false, "\"v1\"", false}, {"bytes 99-199/200", false, "\"v1\"", false},
        {"bytes 100-199/201", false, "\"v1\"", false}, {"bytes 100-199/200", true, "\"v1\"", false},
        {"bytes 100-199/200", false, "\"v2\"", false},
    };
    HttpRequest request;
    request.rangeFrom = 100;
    request.ifRange = "\"v1\"";
    for (const Row& row : rows) {
        HttpResponse response;
        response.status = 206;
        response.contentRange = row.contentRange;
        response.decoded = row.decoded;
        response.etag = row.etag;
        const auto offset = bodyOffset(response, request, 200);
        EXPECT_EQ(offset.has_value(), row.taken) << row.contentRange << " " << row.etag;
        if (offset) {
            EXPECT_EQ(*offset, 100U);
        }
    }
    // The range fits the 200-byte file, so the refusal has to come from the default request.
    HttpResponse plain;
    plain.status = 206;
    plain.contentRange = "bytes 0-199/200";
    EXPECT_FALSE(bodyOffset(plain, HttpRequest{}, 200)) << "a 206 to a request without Range";
}

}  // namespace
}  // namespace ulmor::platform::http
