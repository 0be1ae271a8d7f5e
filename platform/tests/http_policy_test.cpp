/*
 * Checks the rules for HTTP requests and responses as plain functions on strings and numbers,
 * without any connection. They cover which URLs may be requested, how a Location is resolved and
 * refused, how errors are worded and classed, and how the Content-Length and content coding values
 * are read. Where a function returns an optional error, an empty result means there is no
 * objection.
 */
#include "platform/http_policy.h"

#include <gtest/gtest.h>

namespace ulmor::platform::http {
namespace {

TEST(HttpPolicy, ResolvesLocationAgainstTheRequest) {
    // The base has a port, two folders, a file name and a query, so each row shows which of them a
    // reference keeps. "../1.2.0/client.zip" drops "stable.json" and "releases", which gives
    // /cdn/1.2.0/client.zip; surplus ".." steps stop at the root. "?y=2" keeps the path and
    // replaces the query, while "#frag" keeps both.
    const std::string base = "https://cdn.example:8443/cdn/releases/stable.json?x=1";
    struct Row {
        const char* reference;
        const char* expected;
    };
    const Row rows[] = {
        {"https://other.example/cdn/a", "https://other.example/cdn/a"},
        {"HTTPS://other.example/a/./b/../c", "HTTPS://other.example/a/c"},
        {"//mirror.example/cdn/x", "https://mirror.example/cdn/x"},
        {"/cdn/redirect-target", "https://cdn.example:8443/cdn/redirect-target"},
        {"client.zip", "https://cdn.example:8443/cdn/releases/client.zip"},
        {"../1.2.0/client.zip", "https://cdn.example:8443/cdn/1.2.0/client.zip"},
        {"../../../../x", "https://cdn.example:8443/x"},
        {"./", "https://cdn.example:8443/cdn/releases/"},
        {"?y=2", "https://cdn.example:8443/cdn/releases/stable.json?y=2"},
        {"#frag", "https://cdn.example:8443/cdn/releases/stable.json?x=1#frag"},
        {"a/b?q#f", "https://cdn.example:8443/cdn/releases/a/b?q#f"},
        {"/a:b", "https://cdn.example:8443/a:b"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(resolveReference(base, row.reference), row.expected) << row.reference;
    }
    // A base without any path still needs a slash between host and name.
    EXPECT_EQ(resolveReference("https://h", "x"), "https://h/x");
}

TEST(HttpPolicy, RefusesRedirectsThatNameATarget) {
    const std::string url = "https://cdn.example/cdn/stable.json";
    for (int status : {301, 302, 303, 307, 308}) {
        // The value comes with the blank and line break of a raw header, which must be trimmed
        // before it is resolved. The error then names the resolved target, not the URL that was
        // requested.
        auto refused = refusedRedirect(url, status, " /cdn/elsewhere.json\r\n");
        ASSERT_TRUE(refused) << status;
        EXPECT_EQ(refused->text(), "Get \"https://cdn.example/cdn/elsewhere.json\": unexpected CDN redirect");
        EXPECT_EQ(refused->kind(), ErrorKind::Transport);
    }
    // Not redirects: no Location, an empty one, or a 3xx that never redirects.
    EXPECT_FALSE(refusedRedirect(url, 302, ""));
    // Blank once trimmed, so it counts as no target.
    EXPECT_FALSE(refusedRedirect(url, 302, " \t"));
    for (int status : {200, 300, 304, 305, 306, 404}) EXPECT_FALSE(refusedRedirect(url, status, "/x")) << status;
}

TEST(HttpPolicy, ErrorsKeepTheirClassWhateverTheCause) {
    // The class changes from System to Transport, but the system code 111 of the cause is kept.
    // The quote in the URL is escaped, so that it cannot end the quoted part of the message early.
    Error transport = transportError("https://h/a\"b", Error("refused", ErrorKind::System, 111));
    EXPECT_EQ(transport.text(), "Get \"https://h/a\\\"b\": refused");
    EXPECT_EQ(transport.kind(), ErrorKind::Transport);
    EXPECT_EQ(transport.systemCode(), 111);

    // A failure while the body is read is worded differently and must not count as Transport.
    Error body = bodyError("https://h/a", deadlineExceeded(std::chrono::milliseconds(1500)));
    // 1500 ms is no whole number of seconds and is printed in milliseconds; the 900 s below stay
    // seconds.
    EXPECT_EQ(body.text(), "read \"https://h/a\": total timeout of 1500 ms exceeded");
    EXPECT_FALSE(body.is(ErrorKind::Transport));
    EXPECT_EQ(deadlineExceeded(std::chrono::seconds(900)).text(), "total timeout of 900 s exceeded");
}

TEST(HttpPolicy, RequestsOnlyHttpsUrlsWithAHost) {
    EXPECT_FALSE(unsupportedScheme("https://cdn.example/cdn/stable.json"));
    // The scheme is compared without regard to case.
    EXPECT_FALSE(unsupportedScheme("HTTPS://cdn.example/"));
    struct Row {
        const char* url;
        const char* cause;
    };
    // Without "://" there is no scheme to name, hence the empty quotes. With "https:/cdn/" the
    // scheme is fine, but a single slash begins a path and not a host.
    const Row rows[] = {
        {"http://cdn.example/cdn/", "unsupported protocol scheme \"http\""},
        {"file:///etc/passwd", "unsupported protocol scheme \"file\""},
        {"cdn.example/cdn/", "unsupported protocol scheme \"\""},
        {"https:///cdn/", "no host in request URL"},
        {"https:/cdn/", "no host in request URL"},
    };
    for (const Row& row : rows) {
        auto cause = unsupportedScheme(row.url);
        ASSERT_TRUE(cause) << row.url;
        EXPECT_EQ(cause->text(), row.cause) << row.url;
    }
}

TEST(HttpPolicy, ContentLengthValuesMustAgree) {
    using Values = std::vector<std::string>;
    // No header at all is a success without a length, which differs from the failure for
    // conflicting values.
    EXPECT_EQ(announcedLength({}).value(), std::nullopt);
    EXPECT_EQ(announcedLength(Values{"19"}).value(), 19U);
    EXPECT_EQ(announcedLength(Values{"19", " 19 "}).value(), 19U);
    // Repeated headers may arrive joined by a comma in one value, so the parts of a list are
    // compared like separate values. In the last conflicting case below, the 35 is hidden in the
    // second value's list.
    EXPECT_EQ(announcedLength(Values{"19, 19"}).value(), 19U);
    for (const Values& values : {Values{"19", "35"}, Values{"35, 19"}, Values{"19", "19, 35"}}) {
        auto length = announcedLength(values);
        ASSERT_FALSE(length) << values.back();
        EXPECT_EQ(length.error().text(), "the response has conflicting Content-Length values");
    }
}

TEST(HttpPolicy, OnlyGzipAloneIsRemoved) {
    for (const char* coding : {"gzip", "GZip", " gzip \r\n"}) EXPECT_TRUE(isGzipCoding(coding)) << coding;
    // "gzip, br" names a second coding that would remain after inflating, and "gzi" catches a
    // comparison that accepts a mere prefix.
    for (const char* coding : {"", "x-gzip", "gzip, br", "br", "deflate", "gzi"}) {
        EXPECT_FALSE(isGzipCoding(coding)) << coding;
    }
}

}  // namespace
}  // namespace ulmor::platform::http
