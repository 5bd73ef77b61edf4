#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ErrorPage.h"
#include "RobustnessTest.h"

namespace {

// Bounds that stop a regression, far above what a run costs.
constexpr double kMaxSeconds = 2;
constexpr long kMaxPeakKiB = 96 * 1024;

struct Request {
    std::vector<std::string> words;
    // The image's size, or 0 x 0 for the page that refuses the target bitmap.
    int width = 0, height = 0;
};

std::string Shown(const std::vector<std::string>& words) {
    std::string shown;
    for (const auto& word : words) shown += (shown.empty() ? "" : " ") + word;
    return shown;
}

using HostileSizeTest = RobustnessTest;

// Sizes anyone can type into the URL. Each one ends with a whole response, soon and small:
// refused before anything large is made, with the page and one line for the operator, or drawn
// when the size is legitimate.
TEST_F(HostileSizeTest, EachEndsWithAWholeResponseInBoundedTimeAndMemory) {
    StartServer(1280, 1024);
    const std::vector<Request> requests = {
        {{"0"}},
        {{"1"}},  // three quarters of one pixel is none: 1 x 0
        {{"-5"}},
        {{"abc"}},
        {{"2147483647"}},
        {{"-2147483648"}},
        {{"99999999999"}},  // read as 2147483647
        {{"0", "480"}},
        {{"640", "0"}},
        {{"640", "-1"}},
        {{"65501", "10"}},
        {{"10", "65501"}},
        {{"100000", "100000"}},
        {{"16384", "16384"}},  // 1 GiB of pixels
        {{"8192", "8193"}},    // four bytes a pixel: 32 KiB over 256 MiB
        {{"-65536", "-65536"}},
        {{"-2147483648", "-2147483648"}},
        {{"4294967297", "2"}},
        {{"0x10"}},  // read as 0
        {{"1e9"}},   // read as 1: 1 x 0
        {{"1e9", "1e9"}, 1, 1},
        {{"1", "65500"}, 1, 65500},
    };
    std::printf("%-26s %9s %10s  %s\n", "words", "seconds", "peak MiB", "response");
    for (const Request& request : requests) {
        SCOPED_TRACE("words: " + Shown(request.words));
        RunReport report = Launch(ProgramRun(request.words));
        bool image = request.width > 0;
        std::printf("%-26s %9.3f %10.1f  %s\n", Shown(request.words).c_str(), report.seconds,
                    double(report.peakKiB) / 1024.0, image ? "image" : "page");
        ASSERT_TRUE(ExitedCleanly(report));
        if (image) {
            EXPECT_TRUE(IsImageResponse(report.out, request.width, request.height));
        } else {
            EXPECT_EQ(report.out,
                      ExpectedErrorPage("can not create bbitmap", std::strerror(EINVAL)));
            EXPECT_EQ(report.err.rfind("glimmerpane: no bitmap of bounds ", 0), 0u) << report.err;
            EXPECT_EQ(report.err.find('\n'), report.err.size() - 1) << report.err;
        }
        EXPECT_LT(report.seconds, kMaxSeconds);
        EXPECT_LT(report.peakKiB, kMaxPeakKiB);
    }
}

}  // namespace
