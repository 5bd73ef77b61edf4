#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CompositorTest.h"
#include "ErrorPage.h"
#include "QuadrantPicture.h"
#include "WaylandTest.h"

namespace {

using WaylandCaptureTest = CompositorTest;

struct Form {
    std::vector<std::string> words;
    int width, height;
    bool header;
};

// Every form of the command line, on an output the size of none of them.
TEST_P(WaylandCaptureTest, CommandLineForms) {
    ShowQuadrants(800, 600);
    const std::vector<Form> forms = {
        {{}, 800, 600, true},
        {{"640"}, 640, 480, true},
        {{"320", "200"}, 320, 200, true},
        {{"1000", "700", "debug"}, 1000, 700, false},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(std::to_string(form.width) + "x" + std::to_string(form.height));
        Outcome outcome = Run(form.words);
        ASSERT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        std::string jpeg = outcome.out;
        if (form.header) {
            ASSERT_EQ(outcome.out.compare(0, kImageHeader.size(), kImageHeader), 0)
                << outcome.out.substr(0, 300);
            jpeg = outcome.out.substr(kImageHeader.size());
        }
        DecodedJpeg image(jpeg);
        ASSERT_EQ(image.Width(), form.width);
        ASSERT_EQ(image.Height(), form.height);
        QuadrantPicture(800, 600).ExpectShownIn(image, kTolerance);
    }
}

// The output shows its buffer turned; the capture is the picture as shown, upright.
TEST_P(WaylandCaptureTest, TransformedOutputIsCapturedAsShown) {
    for (std::string transform :
         {"90", "180", "270", "flipped", "flipped-90", "flipped-180", "flipped-270", "normal"}) {
        SCOPED_TRACE("transform " + transform);
        ShowQuadrants(640, 480, transform);
        const bool quarter =
            transform.find("90") != std::string::npos || transform.find("270") != std::string::npos;
        const int width = quarter ? 480 : 640, height = quarter ? 640 : 480;
        QuadrantPicture(width, height).ExpectShownIn(Capture({}), kTolerance);
        // A redraw of it too.
        QuadrantPicture(width, height).ExpectShownIn(Capture({"320", "240"}), kTolerance);
    }
}

INSTANTIATE_FOR_COMPOSITORS(WaylandCaptureTest);

// The output's own changes, which sway makes while the program's clients come and go.
using WaylandOutputChangeTest = WaylandTest;

TEST_F(WaylandOutputChangeTest, ChangedResolutionIsCapturedAtTheNewSize) {
    ShowQuadrants(640, 480);
    for (auto [width, height] : std::vector<std::pair<int, int>>{{1024, 768}, {320, 240}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        Sway().Command({"output", "HEADLESS-1", "resolution",
                        std::to_string(width) + "x" + std::to_string(height)});
        WaitForQuadrants(width, height);
        QuadrantPicture(width, height).ExpectShownIn(Capture({}), kTolerance);
        // A redraw of the new size still shows all of it.
        QuadrantPicture(width, height).ExpectShownIn(Capture({"400", "300"}), kTolerance);
    }
}

// The main screen is the output at the layout's origin: a second output beside it changes
// nothing, and the one moved to the origin becomes the main screen. With none there, it is the
// top-most one, though sway advertised it second.
TEST_F(WaylandOutputChangeTest, MainScreenIsTheOutputAtTheOriginElseTheTopMost) {
    ShowQuadrants(640, 480);
    Sway().Command({"create_output"});
    Sway().Command({"output", "HEADLESS-2", "resolution", "320x240", "position", "640", "0", "bg",
                    "#ff00ff", "solid_color"});
    Sway().Command(
        {"output", "HEADLESS-1", "bg", Sway().RuntimeDirectory() + "/quadrants.png", "stretch"});
    WaitForQuadrants(640, 480);
    QuadrantPicture(640, 480).ExpectShownIn(Capture({}), kTolerance);

    auto expectSecondOutput = [this] {
        DecodedJpeg image = Capture({});
        for (int attempt = 0;
             attempt < 200 && !(image.Width() == 320 && image.Height() == 240 &&
                                Near(image.At(160, 120), {255, 0, 255}, kTolerance));
             attempt++)
            image = Capture({});
        ASSERT_EQ(image.Width(), 320);
        ASSERT_EQ(image.Height(), 240);
        for (auto [x, y] : std::vector<std::pair<int, int>>{{10, 10}, {160, 120}, {310, 230}})
            EXPECT_TRUE(Near(image.At(x, y), {255, 0, 255}, kTolerance))
                << "at (" << x << ", " << y << "): " << Describe(image.At(x, y));
    };
    Sway().Command({"output", "HEADLESS-1", "position", "320", "0"});
    Sway().Command({"output", "HEADLESS-2", "position", "0", "0"});
    {
        SCOPED_TRACE("HEADLESS-2 at the origin");
        expectSecondOutput();
    }
    Sway().Command({"output", "HEADLESS-1", "position", "0", "300"});
    Sway().Command({"output", "HEADLESS-2", "position", "700", "100"});
    SCOPED_TRACE("HEADLESS-2 top-most, right of HEADLESS-1");
    expectSecondOutput();
}

}  // namespace
