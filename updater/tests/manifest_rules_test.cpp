/*
 * Applies Validate to manifests and compares the text of the first broken rule with the expected
 * one, "ok" standing for none. Most cases start from a valid manifest and change only the fields
 * under test, so a wrong result points to one rule. The order of the rules is checked too: schema
 * before channel, version before key ID, key ID before the validity interval, and that before the
 * artifacts. The text forms for versions, key IDs and digests are also tested directly, without a
 * manifest.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/quote.h"
#include "tests/support/manifest.h"
#include "updater/manifest.h"
#include "updater/text_forms.h"

namespace ulmor::updater {
namespace {

using ulmor::testing::kDigest;
using ulmor::testing::validManifest;

// A fixed instant keeps the results independent of the clock. The interval set by validManifest
// has to contain it, or the cases that expect "ok" fail.
const Time kNow = *parseRfc3339("2024-05-01T12:00:00Z");

std::string outcome(const Manifest& m, Time now = kNow) {
    auto st = m.Validate(now);
    return st ? "ok" : st.error().text();
}

// Three groups of digits, leading zeros allowed, then an optional suffix after a hyphen. The
// suffix may be divided by dots and hyphens, but no part may be empty: 1.2.3-a.b-c.D9 passes,
// 1.2.3-rc..1 and 1.2.3-rc- don't. The groups have no small limit, as 123456789012 shows, so
// accepted text may hold a number too large for 32 bits.
TEST(TextForms, Version) {
    for (const char* good : {"1.2.3", "0.0.0", "01.002.0003", "123456789012.0.0", "1.2.3-rc.1", "1.2.3-beta-2",
                             "1.2.3-a", "1.2.3-0", "1.2.3-a.b-c.D9"}) {
        EXPECT_TRUE(isVersionText(good)) << good;
    }
    for (const char* bad : {"",       "1.2",     "1",      "v1.2.3",    "1.2.3+build",     "1.2.3-rc+1", "1.2.3\n",
                            " 1.2.3", "1.2.3 ",  "1.2.3-", "1.2.3-rc.", "1.2.3-rc..1",     "1.2.3--rc",  "1.2.3-.rc",
                            "1..2.3", "1.2.3.4", "1.2.a",  "1.2.3_rc",  "1.2.3-r\xc3\xa9", "1.2.3-rc-",  "a.b.c",
                            ".1.2.3"}) {
        EXPECT_FALSE(isVersionText(bad)) << quote(bad);
    }
}

// A key ID has 1 to 64 bytes and starts with a letter or digit; dot, underscore and hyphen are
// allowed only after that. The longest good one is k plus 63 more bytes, and one byte more is
// refused.
TEST(TextForms, KeyIDAndDigest) {
    for (const std::string& good : {std::string("a"), std::string("ulmor-stable-1"), std::string("A.b_c-9"),
                                    std::string("9"), "k" + std::string(63, '_')}) {
        EXPECT_TRUE(isKeyID(good)) << good;
    }
    for (const std::string& bad :
         {std::string(""), std::string(".a"), std::string("-a"), std::string("_a"), "k" + std::string(64, 'x'),
          std::string("a b"), std::string("a/b"), std::string("a\n"), std::string("\xc3\xa9")}) {
        EXPECT_FALSE(isKeyID(bad)) << quote(bad);
    }
    EXPECT_TRUE(isDigestText(kDigest));
    // One character too few, one too many, a single capital and a single letter past f are each
    // enough to refuse a digest.
    EXPECT_FALSE(isDigestText(kDigest.substr(1)));
    EXPECT_FALSE(isDigestText(kDigest + "0"));
    std::string upper = kDigest;
    upper[10] = 'A';
    EXPECT_FALSE(isDigestText(upper));
    std::string g = kDigest;
    g[63] = 'g';
    EXPECT_FALSE(isDigestText(g));
}

// The first case edits nothing and so proves that the starting manifest is valid. The length limit
// counts the whole version: "1.2." is 4 bytes, so 60 more digits make 64 and pass, while 61 make
// 65 and fail.
TEST(ManifestValidate, FieldRules) {
    using Edit = std::function<void(Manifest&)>;
    const std::pair<Edit, std::string> cases[] = {
        {[](Manifest&) {}, "ok"},
        {[](Manifest& m) { m.Schema = "ulmor.update.v2"; }, "unsupported manifest schema"},
        {[](Manifest& m) { m.Schema = "ULMOR.update.v1"; }, "unsupported manifest schema"},
        {[](Manifest& m) { m.Schema = ""; }, "unsupported manifest schema"},
        {[](Manifest& m) { m.Channel = "development"; }, "ok"},
        {[](Manifest& m) { m.Channel = "Stable"; }, "invalid channel"},
        {[](Manifest& m) { m.Channel = "beta"; }, "invalid channel"},
        {[](Manifest& m) { m.Channel = ""; }, "invalid channel"},
        {[](Manifest& m) { m.Version = "1.2.3-rc.1"; }, "ok"},
        {[](Manifest& m) { m.Version = "1.2.3-beta-2"; }, "ok"},
        {[](Manifest& m) { m.Version = "1.2"; }, "invalid version"},
        {[](Manifest& m) { m.Version = "v1.2.3"; }, "invalid version"},
        {[](Manifest& m) { m.Version = "1.2.3+4"; }, "invalid version"},
        {[](Manifest& m) { m.Version = "1.2.3\n"; }, "invalid version"},
        {[](Manifest& m) { m.Version = "1.2." + std::string(60, '3'); }, "ok"},  // 64 bytes
        {[](Manifest& m) { m.Version = "1.2." + std::string(61, '3'); }, "invalid version"},
        {[](Manifest& m) { m.KeyID = "k" + std::string(63, 'x'); }, "ok"},
        {[](Manifest& m) { m.KeyID = "k" + std::string(64, 'x'); }, "invalid key ID"},
        {[](Manifest& m) { m.KeyID = ".k"; }, "invalid key ID"},
        {[](Manifest& m) { m.KeyID = "-k"; }, "invalid key ID"},
        {[](Manifest& m) { m.KeyID = "_k"; }, "invalid key ID"},
        {[](Manifest& m) { m.KeyID = ""; }, "invalid key ID"},
        // The first failing rule wins.
        {[](Manifest& m) {
             m.Schema = "x";
             m.Channel = "x";
         },
         "unsupported manifest schema"},
        {[](Manifest& m) {
             m.Version = "x";
             m.KeyID = "";
             m.Artifacts.clear();
         },
         "invalid version"},
        {[](Manifest& m) {
             m.KeyID = "";
             m.IssuedAt = Time();
         },
         "invalid key ID"},
        {[](Manifest& m) {
             m.ExpiresAt = kNow;
             m.Artifacts.clear();
         },
         "invalid validity interval or expired/future manifest"},
    };
    for (const auto& [edit, want] : cases) {
        // Built anew for each case, because the edit changes it in place and would otherwise leak
        // into the next one.
        Manifest m = validManifest();
        edit(m);
        EXPECT_EQ(outcome(m), want) << quote(m.Schema) << quote(m.Channel) << quote(m.Version) << quote(m.KeyID);
    }
}

// A manifest is valid from its issue time, inclusive, to its expiry, exclusive, and all three
// times must be set. Cases one nanosecond to either side of now pin down both ends.
TEST(ManifestValidate, ValidityInterval) {
    const std::string kBad = "invalid validity interval or expired/future manifest";
    const auto ns = [](long long n) { return std::chrono::nanoseconds(n); };
    struct Case {
        Time issued, expires, now;
        std::string want;
    };
    const Time e = kNow.plus(std::chrono::hours(1));
    // Times are compared as instants, not by their written form: 14:00 at +02:00 and 07:00 at
    // -05:00 are both 12:00 UTC, which is now. The first is accepted as an issue time, the second
    // refused as an expiry. The start of year 1 counts as unset, but one nanosecond later is a
    // real time.
    const Case cases[] = {
        {kNow, e, kNow, "ok"},                  // IssuedAt equal to now
        {kNow.plus(ns(-1)), kNow, kNow, kBad},  // ExpiresAt equal to now
        {kNow.plus(ns(-1)), kNow.plus(ns(1)), kNow, "ok"},
        {kNow.plus(ns(1)), e, kNow, kBad},                       // issued one ns after now
        {kNow, kNow, kNow, kBad},                                // ExpiresAt equal to IssuedAt
        {e, kNow.plus(ns(-5)), kNow, kBad},                      // reversed
        {Time(), e, kNow, kBad},                                 // unset issue time
        {kNow, Time(), kNow, kBad},                              // unset expiry
        {kNow, e, Time(), kBad},                                 // unset now
        {*parseRfc3339("0001-01-01T00:00:00Z"), e, kNow, kBad},  // written zero instant
        {*parseRfc3339("0001-01-01T00:00:00.000000001Z"), e, kNow, "ok"},
        {*parseRfc3339("2024-05-01T14:00:00+02:00"), e, kNow, "ok"},  // = now, another zone
        {*parseRfc3339("2024-05-01T14:00:00.000000001+02:00"), e, kNow, kBad},
        {kNow.plus(ns(-10)), *parseRfc3339("2024-05-01T07:00:00-05:00"), kNow, kBad},  // expires = now
    };
    for (const Case& c : cases) {
        Manifest m = validManifest();
        m.IssuedAt = c.issued;
        m.ExpiresAt = c.expires;
        EXPECT_EQ(outcome(m, c.now), c.want)
            << formatRfc3339(c.issued) << " " << formatRfc3339(c.expires) << " " << formatRfc3339(c.now);
    }
}

// For one artifact the path is judged first, then size and digest, so a/../b with size -1 is
// reported for its path. A bad size is reported before a collision.
TEST(ManifestValidate, ArtifactRules) {
    // 2^40 bytes limits both a single artifact and the sum of all. The sum may reach it exactly:
    // kMax - 1 plus 1 passes, kMax plus 0 plus 1 does not.
    const std::int64_t kMax = 1099511627776;
    struct Case {
        std::vector<Artifact> artifacts;
        std::string want;
    };
    // The message for a clash depends on the order of the list. With a before a/b, a parent of the
    // new path is already a file, giving "file/directory conflict"; with a/b before a, the new
    // path itself is already taken, giving the "duplicate" text. The whole path is looked up
    // without regard to case before its parents are, so A/B after a/b is a duplicate and not a
    // case alias. For a parent, spelling counts before kind: a/x after the file A is a case alias.
    const Case cases[] = {
        {{}, "invalid artifact count"},
        {{{"a", kMax, kDigest}}, "ok"},
        {{{"a", kMax + 1, kDigest}}, "invalid artifact size or SHA-256"},
        {{{"a", -1, kDigest}}, "invalid artifact size or SHA-256"},
        {{{"a", INT64_MIN, kDigest}}, "invalid artifact size or SHA-256"},
        {{{"a", 0, kDigest}}, "ok"},
        {{{"a", 1, "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"}},
         "invalid artifact size or SHA-256"},
        {{{"a", 1, ""}}, "invalid artifact size or SHA-256"},
        {{{"a", kMax, kDigest}, {"b", kMax, kDigest}}, "total artifact size exceeds limit"},
        {{{"a", kMax - 1, kDigest}, {"b", 1, kDigest}}, "ok"},
        {{{"a", kMax, kDigest}, {"b", 0, kDigest}, {"c", 1, kDigest}}, "total artifact size exceeds limit"},
        // ValidatePath comes first, its message unchanged.
        {{{"", 1, kDigest}}, "invalid path length"},
        {{{"a/../b", -1, "x"}}, "unsafe artifact path \"a/../b\""},
        {{{"dir/con.txt", 1, kDigest}}, "reserved Windows path \"dir/con.txt\""},
        {{{"a", 1, kDigest}, {"a b", 1, kDigest}}, "unsafe artifact path \"a b\""},
        // Collisions.
        {{{"dir/x", 1, kDigest}, {"dir/y", 1, kDigest}}, "ok"},
        {{{"a/b", 1, kDigest}, {"A/B", 1, kDigest}}, "duplicate artifact or file/directory conflict"},
        {{{"a/b", 1, kDigest}, {"a/b", 1, kDigest}}, "duplicate artifact or file/directory conflict"},
        {{{"Readme", 1, kDigest}, {"README", 1, kDigest}}, "duplicate artifact or file/directory conflict"},
        {{{"a", 1, kDigest}, {"a/b", 1, kDigest}}, "file/directory conflict"},
        {{{"a/b", 1, kDigest}, {"a", 1, kDigest}}, "duplicate artifact or file/directory conflict"},
        {{{"a/b/c", 1, kDigest}, {"a/b", 1, kDigest}}, "duplicate artifact or file/directory conflict"},
        {{{"a/b", 1, kDigest}, {"a/b/c/d", 1, kDigest}}, "file/directory conflict"},
        {{{"Dir/x", 1, kDigest}, {"dir/y", 1, kDigest}}, "case-alias path collision"},
        {{{"A", 1, kDigest}, {"a/x", 1, kDigest}}, "case-alias path collision"},
        {{{"x/Dir/a", 1, kDigest}, {"x/dir/b", 1, kDigest}}, "case-alias path collision"},
        {{{"x/y/a", 1, kDigest}, {"x/y/b", 1, kDigest}, {"x/y", 1, kDigest}},
         "duplicate artifact or file/directory conflict"},
        {{{"ab", 1, kDigest}, {"a/b", 1, kDigest}, {"a.b", 1, kDigest}}, "ok"},
        // Paths that share their leading directories with the one before.
        {{{"a/B/x", 1, kDigest}, {"a/B/y", 1, kDigest}, {"a/b/z", 1, kDigest}}, "case-alias path collision"},
        {{{"a/B/x", 1, kDigest}, {"a/B/y", 1, kDigest}, {"a/B/y/z", 1, kDigest}}, "file/directory conflict"},
        {{{"a/B/x", 1, kDigest}, {"a/B/y", 1, kDigest}, {"a/B", 1, kDigest}},
         "duplicate artifact or file/directory conflict"},
        {{{"a/B/x", 1, kDigest}, {"a/B/y", 1, kDigest}, {"a/Bc/y", 1, kDigest}, {"a/b/w", 1, kDigest}},
         "case-alias path collision"},
        {{{"p/q/r/s", 1, kDigest}, {"p/q/t", 1, kDigest}, {"p/q/r/u", 1, kDigest}, {"p/Q", 1, kDigest}},
         "duplicate artifact or file/directory conflict"},
        {{{"p/q/r/s", 1, kDigest}, {"p/q/t", 1, kDigest}, {"p/q/r/u", 1, kDigest}, {"p/q/T/v", 1, kDigest}},
         "case-alias path collision"},
        // A failing size stops before the collision rule.
        {{{"a", 1, kDigest}, {"a", -1, kDigest}}, "invalid artifact size or SHA-256"},
    };
    for (const Case& c : cases) {
        Manifest m = validManifest();
        m.Artifacts = c.artifacts;
        std::string label;
        // Many cases expect the same message, so the paths are what identifies the one that
        // failed.
        for (const Artifact& a : c.artifacts) label += a.Path + " ";
        EXPECT_EQ(outcome(m), c.want) << label;
    }
}

TEST(ManifestValidate, ArtifactCountLimit) {
    Manifest m = validManifest();
    m.Artifacts.clear();
    // Distinct names and sizes of 1 keep the collision and total size rules out of play, so the
    // count alone decides. The files f0 to f4095 fill the limit, and f4096 is the first one over
    // it.
    for (int i = 0; i < 4096; ++i) m.Artifacts.push_back({"files/f" + std::to_string(i), 1, kDigest});
    EXPECT_EQ(outcome(m), "ok");
    m.Artifacts.push_back({"files/f4096", 1, kDigest});
    EXPECT_EQ(outcome(m), "invalid artifact count");
}

TEST(ManifestValidate, DoesNotChangeTheManifest) {
    Manifest m = validManifest();
    // Collisions are found without regard to case, so a path with capitals would show it if
    // Validate folded the manifest's own text instead of a copy.
    m.Artifacts.push_back({"Mixed/Case.TXT", 5, kDigest});
    const Manifest before = m;
    ASSERT_EQ(outcome(m), "ok");
    EXPECT_EQ(m, before);
}

}  // namespace
}  // namespace ulmor::updater
