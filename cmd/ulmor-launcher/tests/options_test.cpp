/*
 * Pins down how the launcher reads its command line and the exact texts it prints. parseOptions
 * returns one of three outcomes: Options, a ParseFailure with message and usage, or HelpRequested.
 * Arguments are read from left to right, and reading ends at the first one that is not an option,
 * or at the first error or help request. The parse helper supplies the program name and default
 * root, so the cases list only what a user would type.
 */
#include "cmd/ulmor-launcher/options.h"

#include <gtest/gtest.h>

namespace ulmor::launcher {
namespace {

// The backslashes matter: the usage text shows this path in quotes with each of them doubled.
const std::string kDefault = "C:\\Users\\p\\AppData\\Local\\Ulmor\\releases";

ParseOutcome parse(std::vector<std::string> rest) {
    // The program name comes first, as in argv, and turns up again in the usage text of a failure.
    rest.insert(rest.begin(), "ulmor-launcher.exe");
    return parseOptions(rest, kDefault);
}

TEST(Options, UsageSummaryIsExact) {
    // The heading repeats the program path as given, while the default root is quoted and escaped.
    EXPECT_EQ(usageSummary("C:\\Games\\ulmor-launcher.exe", kDefault),
              "Usage of C:\\Games\\ulmor-launcher.exe:\n"
              "  -install-only\n"
              "    \tupdate without starting the game\n"
              "  -repair\n"
              "    \tcheck the installed release and install it again if a file is missing or changed\n"
              "  -root string\n"
              "    \tmanaged installation directory (default "
              "\"C:\\\\Users\\\\p\\\\AppData\\\\Local\\\\Ulmor\\\\releases\")\n"
              "  -version\n"
              "    \tprint the launcher version, the CDN URL and the trusted key IDs, then exit\n");
}

TEST(Options, AcceptedCommandLines) {
    struct Case {
        std::vector<std::string> args;
        std::string root;
        bool installOnly;
        // Defaults to false, like version below, so the shorter cases also check that neither is
        // switched on by another option.
        bool repair = false;
        bool version = false;
    };
    // One or two dashes mean the same, and the last of repeated options wins. A boolean takes a
    // value only after an equals sign. "-root=" gives an empty root, not the default one.
    const Case cases[] = {
        {{}, kDefault, false},
        {{"-install-only"}, kDefault, true},
        {{"--install-only"}, kDefault, true},
        {{"-install-only=false"}, kDefault, false},
        {{"-install-only=T"}, kDefault, true},
        {{"-install-only=0", "-install-only=1"}, kDefault, true},
        {{"-root", "D:\\R"}, "D:\\R", false},
        {{"--root=D:\\R", "-install-only"}, "D:\\R", true},
        {{"-root="}, "", false},
        {{"-root", "a", "-root", "b"}, "b", false},
        // The next argument is the value, whatever it looks like.
        {{"-root", "-install-only"}, "-install-only", false},
        // "false" is not an option: reading stops there and it is ignored.
        {{"-install-only", "false"}, kDefault, true},
        {{"stop", "-root", "x"}, kDefault, false},
        {{"-", "-root", "x"}, kDefault, false},
        {{"--", "-root", "x"}, kDefault, false},
        {{"-repair"}, kDefault, false, true},
        {{"-repair=false", "-install-only"}, kDefault, true, false},
        {{"--repair=1", "-root", "R"}, "R", false, true},
        {{"-version"}, kDefault, false, false, true},
        {{"--version", "-version=0", "-install-only"}, kDefault, true, false, false},
    };
    for (const auto& c : cases) {
        const auto outcome = parse(c.args);
        const auto* options = std::get_if<Options>(&outcome);
        // get_if yields null for another outcome, so this has to end the test before the pointer
        // is used.
        ASSERT_NE(options, nullptr) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options->root, c.root) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options->installOnly, c.installOnly) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options->repair, c.repair) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options->version, c.version) << ::testing::PrintToString(c.args);
    }
}

TEST(Options, RefusedCommandLinesNameTheProblem) {
    // Names are case-sensitive, so -Root is unknown. Three dashes or an empty name are bad syntax,
    // and the message repeats the argument as typed. One bad option refuses the whole line, even
    // after a valid one.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-x"}, "flag provided but not defined: -x"},
        {{"-Root", "x"}, "flag provided but not defined: -Root"},
        {{"-root"}, "flag needs an argument: -root"},
        {{"-install-only=yes"}, "invalid boolean value \"yes\" for -install-only: parse error"},
        {{"-install-only="}, "invalid boolean value \"\" for -install-only: parse error"},
        {{"---root=x"}, "bad flag syntax: ---root=x"},
        {{"-=x"}, "bad flag syntax: -=x"},
        {{"-install-only", "-y"}, "flag provided but not defined: -y"},
        {{"-repair=maybe"}, "invalid boolean value \"maybe\" for -repair: parse error"},
    };
    for (const auto& [args, message] : cases) {
        const auto outcome = parse(args);
        const auto* failure = std::get_if<ParseFailure>(&outcome);
        ASSERT_NE(failure, nullptr) << message;
        EXPECT_EQ(failure->message, message);
        EXPECT_EQ(failure->usage, usageSummary("ulmor-launcher.exe", kDefault));
    }
}

TEST(Options, HelpWinsOnlyWhereItIsRead) {
    for (const char* help : {"-h", "--help", "-help"}) {
        EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse({help}))) << help;
    }
    // The unknown -x is read first and ends the parsing, so -h is not reached. In the next case
    // "game" is no option, and what follows it is ignored.
    EXPECT_TRUE(std::holds_alternative<ParseFailure>(parse({"-x", "-h"})));
    EXPECT_TRUE(std::holds_alternative<Options>(parse({"game", "-h"})));
}

}  // namespace
}  // namespace ulmor::launcher
