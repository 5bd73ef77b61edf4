#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ScreenTest.h"

namespace {

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// A display number no server has: no socket, no lock, and no abstract socket.
std::string UnusedDisplay() {
    std::ifstream unixSockets("/proc/net/unix");
    std::string table((std::istreambuf_iterator<char>(unixSockets)),
                      std::istreambuf_iterator<char>());
    for (int n = 4711;; n++) {
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (!Exists(socket) && !Exists("/tmp/.X" + std::to_string(n) + "-lock") &&
            table.find("@" + socket + "\n") == std::string::npos)
            return ":" + std::to_string(n);
    }
}

// The capture comes first, so even a size no bitmap can have gets this page.
TEST(NoDisplayTest, PageForAnUnreachableDisplay) {
    const std::string display = UnusedDisplay();
    for (const auto& words : std::vector<std::vector<std::string>>{
             {}, {"320"}, {"320", "240"}, {"320", "240", "debug"}, {"0"}}) {
        SCOPED_TRACE("DISPLAY=" + display + " with " + std::to_string(words.size()) + " words");
        Outcome outcome = RunOnDisplay(display, words);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_TRUE(IsErrorPage(outcome.out, "can not get sccreen shot"));
    }
}

using MissingScreenTest = ScreenTest;

// The server is there but has no such screen.
TEST_F(MissingScreenTest, PageForAScreenTheServerHasNot) {
    StartServer(64, 48);
    Outcome outcome = RunOnDisplay(Display() + ".1", {});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(IsErrorPage(outcome.out, "can not get sccreen shot"));
}

// An 8-bit screen has no colours in its pixels, only indexes into a colour map.
TEST_F(MissingScreenTest, PageForAScreenWithoutTrueColour) {
    StartServer(64, 48, 8);
    Outcome outcome = Run({});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(IsErrorPage(outcome.out, "can not get sccreen shot"));
}

using RefusedSizeTest = ScreenTest;

TEST_F(RefusedSizeTest, PageForSizesNoBitmapCanHave) {
    StartServer(64, 48);
    const std::vector<std::vector<std::string>> refused = {
        {"0"},
        {"1"},  // three quarters of one pixel is none
        {"-5"},
        {"abc"},
        {"0", "480"},
        {"640", "0"},
        {"640", "-1"},
        {"65501", "10"},
        {"10", "65501"},
        {"100000", "100000"},
        {"16384", "16384"},
        {"8192", "8193"},  // four bytes a pixel: 32 KiB over 256 MiB
        {"-65536", "-65536"},
        {"4294967297", "2"},
    };
    for (const auto& words : refused) {
        std::string shown;
        for (const auto& word : words) shown += " " + word;
        SCOPED_TRACE("words:" + shown);
        Outcome outcome = Run(words);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_TRUE(IsErrorPage(outcome.out, "can not create bbitmap"));
    }
}

}  // namespace
