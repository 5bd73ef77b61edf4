#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "ApacheServer.h"
#include "HeadlessChromium.h"
#include "HttpClient.h"
#include "PngImage.h"
#include "RootCanvas.h"
#include "UnusedDisplay.h"
#include "XClient.h"
#include "XvfbServer.h"

namespace {

// Virtual time the page runs for before the browser reports: a few refreshes at one a second.
constexpr int kVirtualMilliseconds = 3000;

// The opening tag of the element with the id, or "" when the document has none.
std::string TagWithId(const std::string& dom, const std::string& id) {
    size_t at = dom.find("id=\"" + id + "\"");
    if (at == std::string::npos)
        return "";
    size_t start = dom.rfind('<', at);
    return dom.substr(start, dom.find('>', at) - start + 1);
}

// The text of the element with the id, up to its first child or end.
std::string TextOf(const std::string& dom, const std::string& id) {
    const std::string tag = TagWithId(dom, id);
    if (tag.empty())
        return "";
    size_t start = dom.find(tag) + tag.size();
    return dom.substr(start, dom.find('<', start) - start);
}

bool IsHidden(const std::string& tag) {
    return tag.find(" hidden") != std::string::npos;
}

std::string PageUrl(const ApacheServer& apache, const std::string& query) {
    return "http://127.0.0.1:" + std::to_string(apache.Port()) + "/" + query;
}

struct Choice {
    const char* name;
    int screenWidth, screenHeight;
    const char* size;
    const char* shown;
};

void PrintTo(const Choice& c, std::ostream* os) {
    *os << "size " << c.size << " of " << c.screenWidth << "x" << c.screenHeight;
}

class PageChoiceTest : public testing::TestWithParam<Choice> {};

// The live image reaches the size chosen, drawn in the screen's shape, and the status line
// tells the round trip.
TEST_P(PageChoiceTest, LiveImageHasTheChosenSize) {
    const Choice& c = GetParam();
    XvfbServer screen(c.screenWidth, c.screenHeight, 24);
    ApacheServer apache(screen.Display());
    HeadlessChromium browser;
    const std::string dom =
        browser.DumpDom(PageUrl(apache, std::string("?size=") + c.size), kVirtualMilliseconds);

    const std::string image = TagWithId(dom, "screen");
    ASSERT_NE(image, "") << dom;
    EXPECT_NE(image.find(std::string("data-natural-size=\"") + c.shown + "\""), std::string::npos)
        << image;
    EXPECT_FALSE(IsHidden(TagWithId(dom, "full"))) << TagWithId(dom, "full");
    EXPECT_TRUE(IsHidden(TagWithId(dom, "failure"))) << TextOf(dom, "failure-message");
    EXPECT_NE(TextOf(dom, "round-trip").find("round trip "), std::string::npos) << dom;
    EXPECT_NE(TextOf(dom, "refreshed").find("Refreshed "), std::string::npos) << dom;
}

// "?640" alone would be 640 x 480 on any screen; the page asks for the screen's shape.
INSTANTIATE_TEST_SUITE_P(
    Choices, PageChoiceTest,
    testing::Values(Choice{"Size640", 1024, 768, "640", "640x480"},
                    Choice{"Size640OfAWideScreen", 1280, 720, "640", "640x360"},
                    Choice{"Size320", 1024, 768, "320", "320x240"},
                    Choice{"Full", 800, 600, "full", "800x600"}),
    [](const testing::TestParamInfo<Choice>& info) { return std::string(info.param.name); });

// A failed request shows the program's message where the image was.
TEST(PageFailureTest, ShowsTheErrorPageMessage) {
    ApacheServer apache(UnusedDisplay());
    HeadlessChromium browser;
    const std::string dom = browser.DumpDom(PageUrl(apache, "?size=640"), kVirtualMilliseconds);

    EXPECT_TRUE(IsHidden(TagWithId(dom, "full"))) << TagWithId(dom, "full");
    EXPECT_FALSE(IsHidden(TagWithId(dom, "failure"))) << dom;
    const std::string message = TextOf(dom, "failure-message");
    EXPECT_NE(message.find("HTTP 500"), std::string::npos) << message;
    EXPECT_NE(message.find("can not get sccreen shot"), std::string::npos) << message;
}

// The page's own files come with their types, so a browser runs the script and the style.
TEST(PageFilesTest, ServedWithTheirTypes) {
    ApacheServer apache(UnusedDisplay());
    const struct {
        const char* target;
        const char* type;
    } files[] = {{"/", "text/html; charset=utf-8"},
                 {"/index.html", "text/html; charset=utf-8"},
                 {"/app.js", "text/javascript; charset=utf-8"},
                 {"/style.css", "text/css; charset=utf-8"}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.target);
        HttpResponse response = HttpGet(apache.Port(), file.target);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.Header("content-type"), file.type);
        EXPECT_FALSE(response.body.empty());
    }
    EXPECT_EQ(HttpGet(apache.Port(), "/httpd.conf").status, 404);
}

struct Quadrant {
    Rgb colour;
    int count = 0;
};

// In a real browser window the picture is there to see: a screen of four flat quadrants shows
// each of their colours over about a quarter of the 640 x 480 image. The screenshot stays in
// the build directory for a person to look at.
TEST(PageScreenshotTest, ShowsTheScreen) {
    XvfbServer screen(1024, 768, 24);
    Quadrant quadrants[] = {{{230, 40, 40}}, {{40, 200, 60}}, {{40, 60, 220}}, {{240, 220, 40}}};
    {
        XClient client(screen.Display());
        RootCanvas canvas(client);
        canvas.Fill(0, 0, 512, 384, quadrants[0].colour);
        canvas.Fill(512, 0, 512, 384, quadrants[1].colour);
        canvas.Fill(0, 384, 512, 384, quadrants[2].colour);
        canvas.Fill(512, 384, 512, 384, quadrants[3].colour);
        canvas.Show();
    }
    ApacheServer apache(screen.Display());
    HeadlessChromium browser;
    const std::string file = PAGE_SCREENSHOT;
    browser.Screenshot(PageUrl(apache, "?size=640"), file, 900, 650, kVirtualMilliseconds);

    PngImage shot(file);
    ASSERT_EQ(shot.Width(), 900);
    ASSERT_EQ(shot.Height(), 650);
    for (int y = 0; y < shot.Height(); y++) {
        for (int x = 0; x < shot.Width(); x++) {
            Rgb pixel = shot.At(x, y);
            for (Quadrant& q : quadrants) {
                if (std::abs(pixel.r - q.colour.r) <= 12 && std::abs(pixel.g - q.colour.g) <= 12 &&
                    std::abs(pixel.b - q.colour.b) <= 12)
                    q.count++;
            }
        }
    }
    const int quarter = 320 * 240;
    for (const Quadrant& q : quadrants) {
        EXPECT_GT(q.count, quarter * 9 / 10)
            << "colour " << int(q.colour.r) << ", " << int(q.colour.g) << ", " << int(q.colour.b);
        EXPECT_LT(q.count, quarter * 11 / 10);
    }
}

}  // namespace
