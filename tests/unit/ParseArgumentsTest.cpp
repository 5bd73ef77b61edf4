#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "ParseArguments.h"

namespace {

SnapshotOptions Parse(const std::vector<std::string>& words) {
    std::vector<const char*> argv{"glimmerpane"};
    for (const auto& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    return ParseArguments(int(words.size()) + 1, argv.data());
}

TEST(ParseArgumentsTest, NoWordsKeepsTheScreenSize) {
    SnapshotOptions options = Parse({});
    EXPECT_FALSE(options.scale);
    EXPECT_FALSE(options.debug);
}

struct SizeCase {
    std::vector<std::string> words;
    int32_t right;
    int32_t bottom;
    bool debug;
};

class SizeTest : public testing::TestWithParam<SizeCase> {};

// The words, every character that a test name can not hold spelt out, so that no two cases
// share a name.
std::string WordsName(const std::vector<std::string>& words) {
    std::string name;
    for (const std::string& word : words) {
        if (!name.empty())
            name += '_';
        if (word.empty())
            name += "Empty";
        for (char c : word) {
            switch (c) {
                case ' ':
                    name += "Space";
                    break;
                case '\t':
                    name += "Tab";
                    break;
                case '\n':
                    name += "Newline";
                    break;
                case '+':
                    name += "Plus";
                    break;
                case '-':
                    name += "Minus";
                    break;
                default:
                    name += c;
            }
        }
    }
    return name;
}

TEST_P(SizeTest, Edges) {
    const SizeCase& c = GetParam();
    SnapshotOptions options = Parse(c.words);
    EXPECT_TRUE(options.scale);
    EXPECT_EQ(options.right, c.right);
    EXPECT_EQ(options.bottom, c.bottom);
    EXPECT_EQ(options.debug, c.debug);
}

INSTANTIATE_TEST_SUITE_P(
    WordForms, SizeTest,
    testing::Values(
        // One word: the height is three quarters of the width, truncated toward zero.
        SizeCase{{"640"}, 639, 479, false}, SizeCase{{"7"}, 6, 4, false},
        SizeCase{{"1"}, 0, -1, false}, SizeCase{{"0"}, -1, -1, false},
        SizeCase{{"-5"}, -6, -4, false}, SizeCase{{"2147483647"}, 2147483646, 1610612734, false},
        SizeCase{{"-2147483647"}, -2147483648, -1610612736, false},
        // The lowest value stays the lowest instead of wrapping round to the highest.
        SizeCase{{"-2147483648"}, INT32_MIN, -1610612737, false},
        SizeCase{{"-99999999999"}, INT32_MIN, -1610612737, false},
        SizeCase{{"99999999999"}, 2147483646, 1610612734, false},
        SizeCase{{"99999999999999999999999"}, 2147483646, 1610612734, false},
        // Blanks, signs, trailing junk, no digits.
        SizeCase{{" \t\n640"}, 639, 479, false}, SizeCase{{"+640"}, 639, 479, false},
        SizeCase{{"640px"}, 639, 479, false}, SizeCase{{"6 40"}, 5, 3, false},
        SizeCase{{"0x10"}, -1, -1, false}, SizeCase{{"1e9"}, 0, -1, false},
        SizeCase{{"abc"}, -1, -1, false}, SizeCase{{""}, -1, -1, false},
        SizeCase{{"+-5"}, -1, -1, false}, SizeCase{{"- 5"}, -1, -1, false},
        // Two words and more.
        SizeCase{{"800", "600"}, 799, 599, false}, SizeCase{{"800", "abc"}, 799, -1, false},
        SizeCase{{"-2147483648", "-2147483648"}, INT32_MIN, INT32_MIN, false},
        SizeCase{{"800", "600", "debug"}, 799, 599, true},
        SizeCase{{"800", "600", "debug", "more", "words"}, 799, 599, true},
        SizeCase{{"800", "600", "Debug"}, 799, 599, false},
        SizeCase{{"800", "600", "DEBUG"}, 799, 599, false},
        SizeCase{{"800", "600", "debug2"}, 799, 599, false},
        SizeCase{{"800", "600", "debu"}, 799, 599, false},
        SizeCase{{"800", "600", " debug"}, 799, 599, false},
        SizeCase{{"800", "600", ""}, 799, 599, false},
        SizeCase{{"800", "600", "x", "debug"}, 799, 599, false},
        SizeCase{{"debug", "debug", "debug"}, -1, -1, true}),
    [](const testing::TestParamInfo<SizeCase>& info) { return WordsName(info.param.words); });

// A value beyond 32 bits leaves ERANGE behind, as the failure line of the error page shows.
TEST(ParseArgumentsTest, BeyondThirtyTwoBitsSetsErange) {
    for (const char* word : {"99999999999", "-99999999999", "2147483648"}) {
        errno = 0;
        Parse({word});
        EXPECT_EQ(errno, ERANGE) << word;
    }
    errno = 0;
    Parse({"2147483647", "-2147483648"});
    EXPECT_EQ(errno, 0);
}

}  // namespace
