#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ErrorPage.h"
#include "QuadrantPicture.h"
#include "ScreenTest.h"

namespace {

// Flat areas come back from the JPEG within this much of their colour.
constexpr int kTolerance = 24;

using CaptureTest = ScreenTest;

TEST_F(CaptureTest, WholeScreenAtItsOwnSize) {
    StartWithQuadrants(640, 480);
    DecodedJpeg image = Capture({});
    ASSERT_EQ(image.Width(), 640);
    ASSERT_EQ(image.Height(), 480);
    QuadrantPicture(640, 480).ExpectShownIn(image, kTolerance);
}

// Every size shows the whole screen drawn into it, never a part of it and never letterboxed.
TEST_F(CaptureTest, RedrawShowsTheWholeScreen) {
    StartWithQuadrants(640, 480);
    const std::vector<std::pair<int, int>> sizes = {{320, 240}, {200, 400}, {1280, 240}, {960, 720},
                                                    {641, 479}, {100, 75},  {60, 600}};
    for (auto [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        DecodedJpeg image = Capture({std::to_string(width), std::to_string(height)});
        ASSERT_EQ(image.Width(), width);
        ASSERT_EQ(image.Height(), height);
        QuadrantPicture(640, 480).ExpectShownIn(image, kTolerance);
    }
}

// The same pixels go through the same encoder, so an exact copy gives the same bytes.
TEST_F(CaptureTest, RedrawAtTheScreenSizeIsAnExactCopy) {
    StartWithQuadrants(640, 480);
    Outcome plain = Run({});
    ASSERT_EQ(plain.status, 0);
    for (const auto& words : std::vector<std::vector<std::string>>{{"640"}, {"640", "480"}}) {
        Outcome redrawn = Run(words);
        EXPECT_EQ(redrawn.status, 0);
        EXPECT_TRUE(redrawn.out == plain.out) << "with " << words.size() << " words";
    }
}

struct Form {
    std::vector<std::string> words;
    int width, height;
    bool header;
};

TEST_F(CaptureTest, CommandLineForms) {
    StartWithQuadrants(640, 480);
    const std::vector<Form> forms = {
        {{}, 640, 480, true},
        {{"640"}, 640, 480, true},
        {{"7"}, 7, 5, true},
        {{"401"}, 401, 300, true},
        {{"800", "600"}, 800, 600, true},
        {{"800", "600", "debug"}, 800, 600, false},
        {{"800", "600", "debug", "more"}, 800, 600, false},
        {{"800", "600", "Debug"}, 800, 600, true},
        {{"800", "600", "debugging"}, 800, 600, true},
        {{"1", "1"}, 1, 1, true},
        {{"65500", "1"}, 65500, 1, true},
        {{"1", "65500", "debug"}, 1, 65500, false},
    };
    for (const Form& form : forms) {
        std::string words;
        for (const auto& word : form.words) words += " " + word;
        SCOPED_TRACE("words:" + words);
        Outcome outcome = Run(form.words);
        EXPECT_EQ(outcome.status, 0);
        std::string jpeg = outcome.out;
        if (form.header) {
            ASSERT_EQ(outcome.out.compare(0, kImageHeader.size(), kImageHeader), 0)
                << outcome.out.substr(0, 200);
            jpeg = outcome.out.substr(kImageHeader.size());
        }
        // Nothing but the JPEG follows the header, from its first marker to its last.
        ASSERT_GE(jpeg.size(), 4u);
        EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
        EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
        DecodedJpeg image(jpeg);
        EXPECT_EQ(image.Width(), form.width);
        EXPECT_EQ(image.Height(), form.height);
    }
}

}  // namespace

namespace {

// The program makes its own connection, so every usual form of DISPLAY must reach the server:
// its local sockets, TCP by address and by name, and its socket file.
TEST(DisplayNameTest, EveryFormReachesTheServer) {
    XvfbServer server(64, 48, 24, {"-listen", "tcp"});
    const std::string number = server.Display().substr(1);
    for (const std::string& name :
         {":" + number, ":" + number + ".0", "unix:" + number, "unix/:" + number,
          "127.0.0.1:" + number, "localhost:" + number + ".0", "tcp/localhost:" + number,
          "/tmp/.X11-unix/X" + number, "/tmp/.X11-unix/X" + number + ".0"}) {
        SCOPED_TRACE("DISPLAY=" + name);
        Outcome outcome = RunOnDisplay(name, {});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        ASSERT_EQ(outcome.out.compare(0, kImageHeader.size(), kImageHeader), 0)
            << outcome.out.substr(0, 400);
        DecodedJpeg image(outcome.out.substr(kImageHeader.size()));
        EXPECT_EQ(image.Width(), 64);
        EXPECT_EQ(image.Height(), 48);
    }
}

}  // namespace
