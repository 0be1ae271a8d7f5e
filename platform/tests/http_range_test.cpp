#include "platform/http_range.h"

#include <gtest/gtest.h>

namespace ulmor::platform::http {
namespace {

TEST(HttpRange, ReadsOnlyAWholeByteRange) {
    struct Row {
        const char* value;
        std::optional<ContentRange> expected;
    };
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
        {"items 100-199/200", std::nullopt},
        {"bytes 0-18446744073709551616/18446744073709551617", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        const auto range = parseContentRange(row.value);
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
    const Row rows[] = {
        {"\"abc\"", date, false, "\"abc\""},
        {"W/\"abc\"", date, false, date},
        {"", date, false, date},
        {"abc", "", false, ""},
        {"\"abc\"", date, true, ""},
    };
    for (const Row& row : rows) {
        HttpResponse response;
        response.etag = row.etag;
        response.lastModified = row.lastModified;
        response.decoded = row.decoded;
        EXPECT_EQ(resumeValidator(response), row.expected) << row.etag << " / " << row.lastModified;
    }
}

}  // namespace
}  // namespace ulmor::platform::http
