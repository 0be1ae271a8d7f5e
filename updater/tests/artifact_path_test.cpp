/*
 * Checks ValidatePath against a table of paths, each with the kind of verdict it should get, and
 * compares the error text as well as the outcome. A helper turns the kind into the full message by
 * way of quote(), so a second test writes one quoted message out by hand and does not depend on
 * that function.
 */
#include "updater/artifact_path.h"

#include <gtest/gtest.h>

#include <string>

#include "base/quote.h"

namespace ulmor::updater {
namespace {

enum class Verdict { Pass, Length, Unsafe, Device };

// A length error does not repeat the path. None of the listed kinds reaches the last return.
std::string expectedText(Verdict verdict, const std::string& path) {
    switch (verdict) {
        case Verdict::Pass: return "";
        case Verdict::Length: return "invalid path length";
        case Verdict::Unsafe: return "unsafe artifact path " + quote(path);
        case Verdict::Device: return "reserved Windows path " + quote(path);
    }
    return "?";
}

// 240 bytes of two valid segments: 120 + "/" + 119.
const std::string kLongest = std::string(120, 'a') + "/" + std::string(119, 'b');

TEST(ValidatePath, JudgesEachPathByTheFirstFailingRule) {
    // Neighbours mark the limits: 240 bytes pass and 241 fail, a segment of 120 passes and one of
    // 121 fails. The 241 slashes break several rules but report the length, which shows that it is
    // judged first.
    const std::pair<std::string, Verdict> cases[] = {
        {"releases/1.2.3/client.zip", Verdict::Pass},
        {"a", Verdict::Pass},
        {kLongest, Verdict::Pass},
        {std::string(120, 'x'), Verdict::Pass},
        {".config/x", Verdict::Pass},  // empty stem
        {"A-Z_a-z.0-9", Verdict::Pass},
        {"COM10/CON1/aux_log/console/LPT/COMX", Verdict::Pass},
        {"", Verdict::Length},
        {kLongest + "c", Verdict::Length},
        {std::string(241, '/'), Verdict::Length},
        {std::string(121, 'x'), Verdict::Unsafe},
        {"/a", Verdict::Unsafe},
        {"a/", Verdict::Unsafe},
        {"a//b", Verdict::Unsafe},
        {"./a", Verdict::Unsafe},
        {"a/../b", Verdict::Unsafe},
        {"a./b", Verdict::Unsafe},
        {"a/b.", Verdict::Unsafe},
        {"a b", Verdict::Unsafe},
        {"a\\b", Verdict::Unsafe},
        {"C:x", Verdict::Unsafe},
        {"caf\xc3\xa9", Verdict::Unsafe},
        {"bad\xff", Verdict::Unsafe},
        {std::string("nul\0", 4), Verdict::Unsafe},
        {"a\"b", Verdict::Unsafe},
        {"CONIN$", Verdict::Unsafe},  // the "$" fails before the device test
        {"conout$.txt", Verdict::Unsafe},
        {"con", Verdict::Device},
        {"dir/Con.txt", Verdict::Device},
        {"a/b/nul.tar.gz", Verdict::Device},
        {"Com1", Verdict::Device},
        {"lpt0", Verdict::Device},
        {"COM9.log", Verdict::Device},
        {"prn/x", Verdict::Device},
        {"AUX", Verdict::Device},
        // The segments are judged one after another, all rules per segment.
        {"a b/con", Verdict::Unsafe},
        {"con/a b", Verdict::Device},
        {"con/../x", Verdict::Device},
    };
    for (const auto& [path, verdict] : cases) {
        const Status status = ValidatePath(path);
        if (verdict == Verdict::Pass) {
            // The streamed text is evaluated on failure alone, so error() is not called on a
            // passing status.
            EXPECT_TRUE(status) << quote(path) << ": " << status.error().text();
        } else {
            // ASSERT leaves the test here, since error() below needs a failed status.
            ASSERT_FALSE(status) << quote(path);
            EXPECT_EQ(status.error().text(), expectedText(verdict, path));
        }
    }
}

TEST(ValidatePath, QuotesTheWholePathWithEscapes) {
    // The first segment is fine; the tab and the quotes come later, yet the message carries the
    // path from its start.
    const Status status = ValidatePath("ok/tab\there/\"q\"");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "unsafe artifact path \"ok/tab\\there/\\\"q\\\"\"");
}

}  // namespace
}  // namespace ulmor::updater
