#include <gtest/gtest.h>

#include "tools/ulmor-publish/duration.h"
#include "tools/ulmor-publish/options.h"

namespace ulmor::publish {
namespace {

constexpr OptionRule kOptions[] = {{"key"}, {"artifact", true}, {.name = "init", .flag = true}};

struct ParseCase {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
};

TEST(Options, ParsesOrRefusesTheCommandLine) {
    const ParseCase cases[] = {
        {{"--key", "k", "--artifact", "a=1", "--artifact=b=2", "file"}, ""},
        {{"-", "--key=k"}, ""},
        {{"--", "--key"}, ""},  // after "--" everything is an operand
        {{"--key"}, "option --key needs a value"},
        {{"--key", "a", "--key", "b"}, "option --key given twice"},
        {{"--kye", "a"}, "unknown option --kye"},
        {{"-k", "a"}, "unknown option -k"},
        {{"one", "two"}, "unexpected argument two"},
        {{"--init", "file"}, ""},  // a flag leaves the next argument an operand
        {{"--init=yes"}, "option --init takes no value"},
        {{"--init", "--init"}, "option --init given twice"},
    };
    for (const ParseCase& c : cases) {
        auto options = Options::parse(c.args, kOptions, 1);
        if (c.error.empty()) {
            EXPECT_TRUE(options.has_value()) << c.args[0] << ": " << options.error().text();
        } else {
            ASSERT_FALSE(options.has_value()) << c.error;
            EXPECT_EQ(options.error().text(), c.error);
        }
    }
}

TEST(Options, KeepsValuesInOrder) {
    const std::vector<std::string> args = {"--artifact", "a=1", "x", "--artifact=b=2", "--key", "-"};
    auto options = Options::parse(args, kOptions, 1);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->all("artifact"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(options->get("key"), "-");
    EXPECT_EQ(options->operands(), std::vector<std::string>{"x"});
    EXPECT_FALSE(options->has("init"));
    EXPECT_TRUE(Options::parse(std::vector<std::string>{"--init"}, kOptions, 0)->has("init"));
    EXPECT_FALSE(Options::parse({}, kOptions, 0)->require("key").has_value());
}

TEST(Duration, AcceptsOneNumberAndOneUnit) {
    const std::pair<std::string, long long> accepted[] = {
        {"30d", 30 * 86400}, {"12h", 12 * 3600}, {"30m", 1800}, {"45s", 45}, {"999999999d", 999999999LL * 86400},
    };
    for (const auto& [text, seconds] : accepted) {
        auto parsed = parseDuration(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(parsed->count(), seconds) << text;
    }
    for (const std::string text : {"", "d", "0d", "30", "30w", "1d12h", "-1d", "+1d", " 1d", "1000000000d", "1.5d"}) {
        auto parsed = parseDuration(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error().text(),
                  "invalid duration \"" + text + "\" (a whole number and d, h, m or s, such as 30d)");
    }
}

}  // namespace
}  // namespace ulmor::publish
