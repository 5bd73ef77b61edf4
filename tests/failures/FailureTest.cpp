#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ErrorPage.h"
#include "Process.h"
#include "ScriptedPlatform.h"

namespace {

const std::string kBody(kScriptedBody, sizeof kScriptedBody - 1);

Outcome RunScripted(const std::string& step, const std::vector<std::string>& words) {
    std::vector<std::string> environment;
    if (!step.empty())
        environment.push_back(std::string(kScriptVariable) + "=" + step);
    return RunProgram(SCRIPTED_PROGRAM, words, environment);
}

struct FailureCase {
    const char* step;
    std::vector<std::string> words;
    const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.step << " with " << c.words.size() << " words";
}

class FailureTest : public testing::TestWithParam<FailureCase> {};

// Nothing was written before these failures, so the page is the whole output; no call in the
// scripted platform touches errno, so the failure line describes errno 0.
TEST_P(FailureTest, PageIsTheWholeOutput) {
    const FailureCase& c = GetParam();
    Outcome outcome = RunScripted(c.step, c.words);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, ExpectedErrorPage(c.message, std::strerror(0)));
    EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, FailureTest,
    testing::Values(FailureCase{"capture", {}, "can not get sccreen shot"},
                    FailureCase{"capture", {"640"}, "can not get sccreen shot"},
                    FailureCase{"bitmap", {"640"}, "can not create bbitmap"},
                    FailureCase{"bitmap", {"8", "6", "debug"}, "can not create bbitmap"},
                    FailureCase{"view", {"640"}, "can not create bview"},
                    FailureCase{"stream", {}, "can not create bbitmapstream"},
                    FailureCase{"roster", {"8", "6"}, "can not get default roster"},
                    FailureCase{"translate", {}, "translate failed"},
                    FailureCase{"translate", {"8", "6", "debug"}, "translate failed"},
                    FailureCase{"buffer", {}, "can not get io buffer"}),
    [](const testing::TestParamInfo<FailureCase>& info) {
        return std::string(info.param.step) + "_" + std::to_string(info.index);
    });

// Each step that can run out of memory gives its own page, naming the cause as the real
// platform leaves it in errno; nothing is written before, and no step throws.
TEST(FailureTest, EachStepOutOfMemoryGivesItsOwnPage) {
    const std::vector<FailureCase> cases = {
        {"capture", {}, "can not get sccreen shot"},
        {"bitmap", {"640"}, "can not create bbitmap"},
        {"view", {"8", "6"}, "can not create bview"},
        {"stream", {"8", "6", "debug"}, "can not create bbitmapstream"},
        {"roster", {}, "can not get default roster"},
        {"translate", {"640"}, "translate failed"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.step);
        Outcome outcome = RunScripted(std::string(c.step) + kOutOfMemory, c.words);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, ExpectedErrorPage(c.message, std::strerror(ENOMEM)));
        EXPECT_EQ(outcome.err, "");
    }
}

// The redraw is the only step that makes a bitmap or a view, and it runs only when asked.
TEST(FailureTest, BitmapAndViewFailuresNeedARedraw) {
    for (const char* step : {"bitmap", "view"}) {
        Outcome outcome = RunScripted(step, {});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, kImageHeader + kBody) << step;
    }
}

TEST(SuccessTest, HeaderBlockThenBody) {
    for (const auto& words : std::vector<std::vector<std::string>>{
             {}, {"8"}, {"8", "6"}, {"8", "6", "Debug"}, {"8", "6", "debug2"}}) {
        Outcome outcome = RunScripted("", words);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, kImageHeader + kBody);
    }
}

TEST(SuccessTest, DebugWritesTheBodyAlone) {
    Outcome outcome = RunScripted("", {"8", "6", "debug", "extra"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, kBody);
}

// A write that falls short: what went out stays, and the page follows it on the same stream.
TEST(WriteFailureTest, PartialBodyThenPage) {
    for (bool debug : {false, true}) {
        Outcome outcome = RunScripted("write", debug ? std::vector<std::string>{"8", "6", "debug"}
                                                     : std::vector<std::string>{});
        EXPECT_EQ(outcome.status, 0);
        std::string header = debug ? "" : kImageHeader;
        std::string page = ExpectedErrorPage("write failed", std::strerror(EFAULT));
        ASSERT_GT(outcome.out.size(), header.size() + page.size()) << outcome.out;
        EXPECT_EQ(outcome.out.substr(0, header.size()), header);
        EXPECT_EQ(outcome.out.substr(outcome.out.size() - page.size()), page);
        std::string body =
            outcome.out.substr(header.size(), outcome.out.size() - header.size() - page.size());
        EXPECT_GT(body.size(), 0u);
        EXPECT_EQ(body, std::string(body.size(), char(kBodyByte)));
    }
}

}  // namespace
