#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ApacheServer.h"
#include "HttpClient.h"
#include "PageBrowser.h"
#include "PngImage.h"
#include "RootCanvas.h"
#include "UnusedDisplay.h"
#include "XClient.h"
#include "XvfbServer.h"

namespace {

// Bounds that only stop a hang: a first frame comes within a second.
constexpr int kFrameTimeoutMs = 15000;

std::string PageUrl(const ApacheServer& apache, const std::string& query = "") {
    return "http://127.0.0.1:" + std::to_string(apache.Port()) + "/" + query;
}

std::vector<double> Numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> numbers;
    for (double n; in >> n;) numbers.push_back(n);
    return numbers;
}

// Where the picture is and what holds it, in CSS pixels.
struct Geometry {
    double left, top, width, height;
    // The viewer's content box: what the picture may fill.
    double boxLeft, boxTop, boxWidth, boxHeight;
    int naturalWidth, naturalHeight;
    bool pageScrolls, viewerScrolls;
};

std::ostream& operator<<(std::ostream& os, const Geometry& g) {
    return os << "picture " << g.width << "x" << g.height << " at " << g.left << "," << g.top
              << " of " << g.naturalWidth << "x" << g.naturalHeight << " in a box " << g.boxWidth
              << "x" << g.boxHeight << " at " << g.boxLeft << "," << g.boxTop;
}

Geometry Measure(PageBrowser& browser) {
    const std::vector<double> n = Numbers(browser.Evaluate(R"js((() => {
        const image = document.querySelector("#viewer .picture:not([hidden])");
        const viewer = document.getElementById("viewer");
        const picture = image.getBoundingClientRect(), frame = viewer.getBoundingClientRect();
        const style = getComputedStyle(viewer), px = name => parseFloat(style[name]);
        const page = document.scrollingElement;
        return [picture.left, picture.top, picture.width, picture.height,
                frame.left + px("paddingLeft"), frame.top + px("paddingTop"),
                viewer.clientWidth - px("paddingLeft") - px("paddingRight"),
                viewer.clientHeight - px("paddingTop") - px("paddingBottom"),
                image.naturalWidth ?? image.width, image.naturalHeight ?? image.height,
                Number(page.scrollWidth > innerWidth || page.scrollHeight > innerHeight),
                Number(viewer.scrollWidth > viewer.clientWidth ||
                       viewer.scrollHeight > viewer.clientHeight)].join(" ");
    })())js"));
    if (n.size() != 12)
        throw std::runtime_error("the page gave no geometry");
    return {n[0], n[1], n[2],      n[3],      n[4],       n[5],
            n[6], n[7], int(n[8]), int(n[9]), n[10] != 0, n[11] != 0};
}

// The picture lies within the box, fills it in one direction, keeps the screen's shape, and
// nothing scrolls.
void ExpectFits(const Geometry& g, double screenAspect) {
    SCOPED_TRACE(testing::Message() << g);
    EXPECT_GE(g.left, g.boxLeft - 0.5);
    EXPECT_GE(g.top, g.boxTop - 0.5);
    EXPECT_LE(g.left + g.width, g.boxLeft + g.boxWidth + 0.5);
    EXPECT_LE(g.top + g.height, g.boxTop + g.boxHeight + 0.5);
    EXPECT_TRUE(std::abs(g.width - g.boxWidth) <= 1 || std::abs(g.height - g.boxHeight) <= 1);
    EXPECT_NEAR(g.width / g.height, screenAspect, 2 / g.height);
    EXPECT_FALSE(g.pageScrolls);
    EXPECT_FALSE(g.viewerScrolls);
}

const char* const kLive = "document.body.dataset.state === 'live'";
// The picture in sight: the stream's canvas or the snapshot's picture element; null before the
// first.
const char* const kPicture = "document.querySelector('#viewer .picture:not([hidden])')";

// The picture's own size in pixels, its width: the canvas's or the JPEG's.
std::string PictureWidth() {
    return "(p => p && (p.naturalWidth ?? p.width))(" + std::string(kPicture) + ")";
}
// How many frames the page has drawn.
const char* const kFrames = "Number(document.body.dataset.frames || 0)";

std::string FramesAfter(int ms) {
    return "new Promise(done => setTimeout(() => done(" + std::string(kFrames) + "), " +
           std::to_string(ms) + "))";
}

std::string FramesAtLeast(int count) {
    return kFrames + std::string(" >= ") + std::to_string(count);
}

// Every test's page runs under the deployment's policy: nothing of it may be refused, and no
// script error may escape.
class PageTest : public testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(browser.Problems(), ""); }

    PageBrowser browser;
};

TEST_F(PageTest, FitsTheWindowAndShowsOneToOne) {
    XvfbServer screen(1280, 800, 24);
    ApacheServer apache(screen.Display());
    browser.Open(PageUrl(apache), 1000, 700);
    browser.WaitFor(kLive, kFrameTimeoutMs);
    ExpectFits(Measure(browser), 1.6);

    // A tall window: the picture follows, now filling the width.
    browser.Resize(600, 900);
    // The viewer's content width, its padding as the page's style sheet gives it.
    browser.WaitFor(
        "(() => { const viewer = document.getElementById('viewer'), "
        "style = getComputedStyle(viewer); "
        "return Math.abs(document.querySelector('#viewer .picture:not([hidden])')"
        ".getBoundingClientRect().width - "
        "(viewer.clientWidth - parseFloat(style.paddingLeft) - "
        "parseFloat(style.paddingRight))) <= 1; })()",
        kFrameTimeoutMs);
    ExpectFits(Measure(browser), 1.6);

    // 1:1: one screen pixel a CSS pixel, scrolled inside the viewer, never the page; the
    // picture is asked for at the screen's own size.
    browser.Resize(1000, 700);
    browser.Select("#view", "actual");
    browser.WaitFor(PictureWidth() + " === 1280", kFrameTimeoutMs);
    Geometry g = Measure(browser);
    EXPECT_EQ(g.width, 1280) << g;
    EXPECT_EQ(g.height, 800) << g;
    EXPECT_EQ(g.naturalHeight, 800) << g;
    EXPECT_TRUE(g.viewerScrolls) << g;
    EXPECT_FALSE(g.pageScrolls) << g;
    EXPECT_NE(browser.Evaluate("location.search").find("view=actual"), std::string::npos);
}

TEST_F(PageTest, FullscreenByButtonAndKey) {
    XvfbServer screen(1280, 800, 24);
    ApacheServer apache(screen.Display());
    browser.Open(PageUrl(apache), 1000, 700);
    browser.WaitFor(kLive, kFrameTimeoutMs);

    // The button says which way it is once the change has happened.
    const std::string inFullscreen =
        "document.fullscreenElement?.id === 'viewer' && "
        "document.getElementById('fullscreen').getAttribute('aria-pressed') === 'true'";
    const std::string inWindow =
        "document.fullscreenElement === null && "
        "document.getElementById('fullscreen').getAttribute('aria-pressed') === 'false'";
    browser.Click("#fullscreen");
    browser.WaitFor(inFullscreen, kFrameTimeoutMs);
    // The viewer is the whole window now: the picture fits it, with no header or status line.
    browser.WaitFor(
        "(p => Math.abs(p.getBoundingClientRect().width - innerWidth) <= 1 || "
        "Math.abs(p.getBoundingClientRect().height - innerHeight) <= 1)(" +
            std::string(kPicture) + ")",
        kFrameTimeoutMs);
    ExpectFits(Measure(browser), 1.6);

    browser.Press("f");
    browser.WaitFor(inWindow, kFrameTimeoutMs);
    browser.Press("f");
    browser.WaitFor(inFullscreen, kFrameTimeoutMs);
    // The header is out of sight in fullscreen; a button over the picture leads back. Typing
    // in a choice is no shortcut.
    browser.Click("#leave-fullscreen");
    browser.WaitFor(inWindow, kFrameTimeoutMs);
    browser.Evaluate("document.getElementById('size').focus()");
    browser.Press("f");
    const char* const fullscreenAfterAWhile =
        "new Promise(done => setTimeout(() => done(String(document.fullscreenElement)), 500))";
    EXPECT_EQ(browser.Evaluate(fullscreenAfterAWhile), "null");

    // The key can be turned off, and stays off in the page's address.
    browser.Click("#shortcut");
    browser.Evaluate("document.body.focus()");
    browser.Press("f");
    EXPECT_EQ(browser.Evaluate(fullscreenAfterAWhile), "null");
    EXPECT_NE(browser.Evaluate("location.search").find("shortcut=off"), std::string::npos);
    browser.Open(PageUrl(apache, "?shortcut=off"), 1000, 700);
    browser.WaitFor(kLive, kFrameTimeoutMs);
    EXPECT_EQ(browser.Evaluate("document.getElementById('shortcut').checked"), "false");
    browser.Press("f");
    EXPECT_EQ(browser.Evaluate(fullscreenAfterAWhile), "null");
    browser.Click("#fullscreen");
    browser.WaitFor(inFullscreen, kFrameTimeoutMs);
}

struct ToggleCase {
    const char* name;
    const char* button;
    // What presses it again: in fullscreen the header is out of sight.
    const char* again;
    // What the page is once the button is pressed, and once pressed again.
    const char* on;
    const char* off;
};

void PrintTo(const ToggleCase& c, std::ostream* os) {
    *os << c.name;
}

class PageToggleTest : public PageTest, public testing::WithParamInterface<ToggleCase> {};

// A toggle keeps its label and says its state with aria-pressed alone, so a screen reader
// announces "Pause, pressed", never "Resume, pressed".
TEST_P(PageToggleTest, KeepsItsLabelAndSaysPressed) {
    const ToggleCase& c = GetParam();
    XvfbServer screen(640, 480, 24);
    ApacheServer apache(screen.Display());
    browser.Open(PageUrl(apache), 1000, 700);
    browser.WaitFor(kLive, kFrameTimeoutMs);
    const std::string button = std::string("document.getElementById('") + c.button + "')";
    const std::string label = browser.Evaluate(button + ".textContent");
    EXPECT_EQ(browser.Evaluate(button + ".getAttribute('aria-pressed')"), "false");
    for (const char* pressed : {"true", "false"}) {
        SCOPED_TRACE(pressed);
        browser.Click(pressed[0] == 't' ? std::string("#") + c.button : c.again);
        browser.WaitFor(std::string(pressed[0] == 't' ? c.on : c.off) + " && " + button +
                            ".getAttribute('aria-pressed') === '" + pressed + "'",
                        kFrameTimeoutMs);
        EXPECT_EQ(browser.Evaluate(button + ".textContent"), label);
    }
}

INSTANTIATE_TEST_SUITE_P(Buttons, PageToggleTest,
                         testing::Values(ToggleCase{"Pause", "pause", "#pause",
                                                    "document.body.dataset.state === 'paused'",
                                                    "document.body.dataset.state !== 'paused'"},
                                         ToggleCase{"Fullscreen", "fullscreen", "#leave-fullscreen",
                                                    "document.fullscreenElement !== null",
                                                    "document.fullscreenElement === null"}),
                         [](const testing::TestParamInfo<ToggleCase>& info) {
                             return std::string(info.param.name);
                         });

// The page's heading stays a heading for a screen reader on a phone, where it is out of sight;
// with less motion asked for, the picture dims at once.
TEST_F(PageTest, HeadingOnAPhoneAndNoTransitionForLessMotion) {
    ApacheServer apache(UnusedDisplay());
    browser.Open(PageUrl(apache), 375, 667, 2);
    const char* const heading =
        "(() => { const h = document.querySelector('h1'), r = h.getBoundingClientRect(); "
        "return [getComputedStyle(h).display !== 'none', r.width * r.height <= 1].join(' '); "
        "})()";
    EXPECT_EQ(browser.Evaluate(heading), "true true");
    const char* const transition =
        "getComputedStyle(document.getElementById('screen')).transitionDuration";
    EXPECT_EQ(browser.Evaluate(transition), "0.3s, 0.3s");
    browser.Open(PageUrl(apache), 375, 667, 2, PageBrowser::kReducedMotion);
    EXPECT_EQ(browser.Evaluate(transition), "0s");
}

// axe-core finds nothing against the page live, paused, on a phone, in fullscreen and failed.
TEST_F(PageTest, NoAccessibilityViolationsInAnyState) {
    XvfbServer screen(640, 480, 24);
    ApacheServer apache(screen.Display());
    browser.Open(PageUrl(apache), 1000, 700);
    browser.WaitFor(kLive, kFrameTimeoutMs);
    EXPECT_EQ(browser.AccessibilityViolations(), "") << "live";
    browser.Click("#pause");
    browser.WaitFor("document.body.dataset.state === 'paused'", kFrameTimeoutMs);
    EXPECT_EQ(browser.AccessibilityViolations(), "") << "paused";
    browser.Click("#pause");
    browser.Resize(375, 667);
    browser.WaitFor(kLive, kFrameTimeoutMs);
    EXPECT_EQ(browser.AccessibilityViolations(), "") << "on a phone";
    browser.Click("#fullscreen");
    browser.WaitFor("document.fullscreenElement !== null", kFrameTimeoutMs);
    EXPECT_EQ(browser.AccessibilityViolations(), "") << "in fullscreen";

    ApacheServer failing(UnusedDisplay());
    browser.Open(PageUrl(failing), 1000, 700);
    browser.WaitFor("document.body.dataset.state === 'failed'", kFrameTimeoutMs);
    EXPECT_EQ(browser.AccessibilityViolations(), "") << "failed";
}

// The page asks for nothing its server does not have. Its icon is named in the page and served
// with its type, so a browser does not ask for /favicon.ico (which the driver's browser does
// not report among the page's requests).
TEST_F(PageTest, EveryRequestIsFoundAndTheIconIsServed) {
    XvfbServer screen(640, 480, 24);
    ApacheServer apache(screen.Display());
    browser.Open(PageUrl(apache), 1000, 700);
    browser.WaitFor(FramesAtLeast(3), kFrameTimeoutMs);
    EXPECT_EQ(browser.NotFound(), "");
    const std::string icon = browser.Evaluate(
        "new URL(document.querySelector('link[rel~=icon]')?.href ?? '/favicon.ico', "
        "location.href).pathname");
    const HttpResponse response = HttpGet(apache.Port(), icon);
    EXPECT_EQ(response.status, 200) << icon;
    EXPECT_EQ(response.Header("content-type"), "image/svg+xml") << icon;
}

// The canvas's pixels in the rectangle, read with getImageData: "R G B" of each, in rows.
std::string CanvasPixels(int x, int y, int width, int height) {
    return "Array.from(document.getElementById('screen-canvas').getContext('2d').getImageData(" +
           std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(width) + ", " +
           std::to_string(height) + ").data.filter((_, i) => i % 4 !== 3)).join(' ')";
}

// The share of the pixels whose channels are all within tolerance of the colour's.
double ShareNear(const std::string& pixels, Rgb colour, int tolerance = 12) {
    const std::vector<double> n = Numbers(pixels);
    if (n.empty() || n.size() % 3 != 0)
        return 0;
    size_t near = 0;
    for (size_t i = 0; i < n.size(); i += 3) {
        if (std::abs(n[i] - colour.r) <= tolerance && std::abs(n[i + 1] - colour.g) <= tolerance &&
            std::abs(n[i + 2] - colour.b) <= tolerance)
            near++;
    }
    return double(near) / double(n.size() / 3);
}

// Each of the stream's frames is drawn on the one canvas: the element that showed the first
// frame shows the later ones, and the snapshot's picture element stays out of sight.
TEST_F(PageTest, DrawsEveryFrameInTheSamePicture) {
    XvfbServer screen(640, 480, 24);
    ApacheServer apache(screen.Display());
    browser.Open(PageUrl(apache, "?size=full"), 1000, 700);
    browser.WaitFor(FramesAtLeast(1), kFrameTimeoutMs);
    const int first =
        std::stoi(browser.Evaluate("(() => { window.picture = " + std::string(kPicture) +
                                   "; return " + std::string(kFrames) + "; })()"));
    const Rgb last = {120, 100, 200};
    {
        // Frames come when the screen changes.
        XClient client(screen.Display());
        RootCanvas canvas(client);
        for (int i = 0; i < 3; i++) {
            canvas.Fill(0, 0, 640, 480, {uint8_t(60 * i), last.g, last.b});
            canvas.Show();
            client.Sync();
            browser.WaitFor(FramesAtLeast(first + i + 1), kFrameTimeoutMs);
        }
    }
    EXPECT_EQ(browser.Evaluate(std::string(kPicture) +
                               " === picture && picture.id === 'screen-canvas' && "
                               "document.querySelectorAll('canvas, img').length === 2 && "
                               "document.getElementById('screen').hidden && "
                               "document.body.dataset.source === 'stream'"),
              "true");
    // The last frame's colour, across the picture but for the pointer drawn in it.
    browser.WaitFor(
        "(p => p.startsWith('120 ') && p.endsWith(' 200'))(" + CanvasPixels(0, 0, 1, 1) + ")",
        kFrameTimeoutMs);
    EXPECT_GT(ShareNear(browser.Evaluate(CanvasPixels(0, 0, 640, 480)), last), 0.99);
}

// Whether the element lies within the picture, to half a pixel, its text on one line.
std::string OverThePicture(const std::string& id) {
    return "(element => {"
           "    const b = element.getBoundingClientRect();"
           "    const p = document.querySelector('#viewer .picture:not([hidden])')"
           "        .getBoundingClientRect();"
           "    const text = document.createRange();"
           "    text.selectNodeContents(element);"
           "    return text.getClientRects().length === 1 && b.width > 0 &&"
           "        b.left >= p.left - 0.5 && b.right <= p.right + 0.5 &&"
           "        b.top >= p.top - 0.5 && b.bottom <= p.bottom + 0.5;"
           "})(document.getElementById('" +
           id + "'))";
}

// In a window taller than the picture, the badges stand over the picture, not in the band
// above it; while paused, the picture is old by choice and "Paused" stands alone.
TEST_F(PageTest, BadgesOverThePictureAndNoStaleWhilePaused) {
    XvfbServer screen(1280, 800, 24);
    ApacheServer apache(screen.Display());
    browser.Open(PageUrl(apache), 500, 900);
    browser.WaitFor(kLive, kFrameTimeoutMs);

    screen.Freeze();
    browser.WaitFor("!document.getElementById('stale').hidden", kFrameTimeoutMs);
    EXPECT_EQ(browser.Evaluate(OverThePicture("stale")), "true");
    screen.Thaw();
    browser.WaitFor(kLive + std::string(" && document.getElementById('stale').hidden"), 30000);

    browser.Click("#pause");
    browser.WaitFor("!document.getElementById('paused-badge').hidden", kFrameTimeoutMs);
    EXPECT_EQ(browser.Evaluate(OverThePicture("paused-badge")), "true");
    // Past the time after which a live picture is marked stale.
    EXPECT_EQ(browser.Evaluate("new Promise(done => setTimeout(() => "
                               "done(document.getElementById('stale').hidden), 6500))"),
              "true");
}

struct SizeCase {
    const char* name;
    int windowWidth, windowHeight;
    double scale;
    int screenWidth, screenHeight;
    const char* size;
    // The picture asked for; 0 for the size it is shown at, in device pixels.
    int width, height;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << "size " << c.size << " of " << c.screenWidth << "x" << c.screenHeight << " in "
        << c.windowWidth << "x" << c.windowHeight << " at " << c.scale;
}

class PageSizeTest : public PageTest, public testing::WithParamInterface<SizeCase> {};

// The picture asked for: "auto" the size it is shown at times the device's pixel ratio, in the
// screen's shape; a width in the screen's shape whatever "?W" alone would give; "full" the
// screen's own.
TEST_P(PageSizeTest, AsksForTheChosenSize) {
    const SizeCase& c = GetParam();
    XvfbServer screen(c.screenWidth, c.screenHeight, 24);
    ApacheServer apache(screen.Display());
    browser.Open(PageUrl(apache, std::string("?size=") + c.size), c.windowWidth, c.windowHeight,
                 c.scale);
    // The first picture may be a full one that tells the screen's shape.
    browser.WaitFor(FramesAtLeast(3), kFrameTimeoutMs);
    const Geometry g = Measure(browser);
    SCOPED_TRACE(testing::Message() << g);
    const double aspect = double(c.screenWidth) / c.screenHeight;
    ExpectFits(g, aspect);
    if (c.width == 0) {
        EXPECT_NEAR(g.naturalWidth, g.width * c.scale, 1.5);
        EXPECT_LT(g.naturalWidth, c.screenWidth);
        EXPECT_NEAR(g.naturalHeight, g.naturalWidth / aspect, 1);
    } else {
        EXPECT_EQ(g.naturalWidth, c.width);
        EXPECT_EQ(g.naturalHeight, c.height);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PageSizeTest,
    testing::Values(SizeCase{"AutoOnAPhone", 375, 667, 2, 1280, 800, "auto", 0, 0},
                    SizeCase{"AutoIn2560x1440", 2560, 1440, 1, 3840, 2160, "auto", 0, 0},
                    SizeCase{"Width640OfAWideScreen", 1000, 700, 1, 1280, 720, "640", 640, 360},
                    SizeCase{"Full", 1000, 700, 1, 800, 600, "full", 800, 600}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// What the status line said, each time it changed, from the moment this is evaluated.
const char* const kRecordAnnouncements = R"((() => {
    window.announcements = [];
    const line = document.getElementById("state");
    new MutationObserver(() => announcements.push(line.textContent))
        .observe(line, {childList: true, characterData: true, subtree: true});
})())";

// A frozen X server: the picture is marked stale, then the failure is shown over the dimmed
// picture, and all of it goes once frames come again. The status line says each state once.
TEST_F(PageTest, MarksAFrozenScreenStaleAndRecovers) {
    XvfbServer screen(640, 480, 24);
    ApacheServer apache(screen.Display());
    browser.Open(PageUrl(apache), 1000, 700);
    browser.WaitFor(kLive, kFrameTimeoutMs);
    browser.Evaluate(kRecordAnnouncements);

    screen.Freeze();
    const std::string badge = browser.WaitFor(
        "!document.getElementById('stale').hidden && document.getElementById('stale').textContent",
        kFrameTimeoutMs);
    EXPECT_TRUE(std::regex_match(badge, std::regex("updated [5-9] s ago"))) << badge;
    EXPECT_EQ(browser.Evaluate(std::string(kPicture) + " !== null"), "true");
    // The badge counts on while the status line keeps still.
    browser.WaitFor(
        "/updated ([7-9]|1[0-9]) s ago/.test(document.getElementById('stale')."
        "textContent)",
        kFrameTimeoutMs);

    browser.WaitFor("document.body.dataset.state === 'failed'", 30000);
    browser.WaitFor("getComputedStyle(" + std::string(kPicture) + ").opacity < 0.5",
                    kFrameTimeoutMs);
    EXPECT_EQ(browser.Evaluate("document.getElementById('failure').hidden"), "false");
    EXPECT_NE(browser.Evaluate(PictureWidth()), "0");

    screen.Thaw();
    browser.WaitFor(kLive, 30000);
    EXPECT_EQ(browser.Evaluate("document.getElementById('stale').hidden"), "true");
    EXPECT_EQ(browser.Evaluate("document.getElementById('failure').hidden"), "true");
    browser.WaitFor("getComputedStyle(" + std::string(kPicture) + ").opacity == 1",
                    kFrameTimeoutMs);

    // Each state once, in order; back to live may pass through polling on the way to the
    // stream again.
    const std::string said = browser.Evaluate("announcements.join('\\n')");
    EXPECT_TRUE(std::regex_match(said, std::regex("No new picture: the last one is shown\n"
                                                  "Failed: [^\n]+"
                                                  "(\nLive[^\n]*)+")))
        << said;
    EXPECT_EQ(browser.Evaluate("announcements.some((text, i) => text === announcements[i - 1])"),
              "false")
        << said;
}

// A stream that ends with the program's error page at once, as when the display is gone, and
// a snapshot that comes through: the page is live again and says so plainly, not with the
// stream's old failure as the reason it polls.
TEST_F(PageTest, SaysLiveAfterTheStreamsFailure) {
    XvfbServer screen(640, 480, 24);
    ApacheServer apache(screen.Display());
    const std::string page =
        "<html><body><h1>500 Internal Server Error</h1><p>the screen is gone</p></body></html>";
    apache.AddProgram("glimmerpane-stream",
                      "#!/bin/sh\n"
                      "printf 'Status: 200 OK\\r\\nContent-Type: "
                      "multipart/x-mixed-replace;boundary=glimmerpane-frame\\r\\n\\r\\n'\n"
                      "printf -- '--glimmerpane-frame\\r\\nContent-Type: text/html; "
                      "charset=utf-8\\r\\nContent-Length: " +
                          std::to_string(page.size()) + "\\r\\n\\r\\n%s\\r\\n' '" + page +
                          "'\n"
                          "printf -- '--glimmerpane-frame--\\r\\n'\n");
    browser.Open(PageUrl(apache), 1000, 700);
    browser.Evaluate(kRecordAnnouncements);
    browser.WaitFor(
        "(failed => failed >= 0 && announcements.slice(failed).some(text => "
        "text.startsWith('Live')))(announcements.findIndex(text => text.startsWith('Failed')))",
        kFrameTimeoutMs);
    const std::string said = browser.Evaluate("announcements.join('\\n')");
    EXPECT_TRUE(std::regex_match(
        said, std::regex("(Connecting\n)?((Failed: The stream ended — 500 Internal Server "
                         "Error: the screen is gone|Live)\n?)+")))
        << said;
}

// Paused, the page asks for nothing until "refresh now" asks for one picture.
TEST_F(PageTest, PausedUntilResumedWithRefreshNow) {
    XvfbServer screen(640, 480, 24);
    ApacheServer apache(screen.Display());
    browser.Open(PageUrl(apache), 1000, 700);
    browser.WaitFor(kLive, kFrameTimeoutMs);

    browser.Click("#pause");
    browser.WaitFor("document.body.dataset.state === 'paused'", kFrameTimeoutMs);
    EXPECT_EQ(browser.Evaluate("document.getElementById('state').textContent"), "Paused");
    EXPECT_EQ(browser.Evaluate("document.getElementById('paused-badge').hidden"), "false");
    EXPECT_EQ(browser.Evaluate("document.getElementById('refresh').hidden"), "false");
    const std::string frames = browser.Evaluate(FramesAfter(300));
    EXPECT_EQ(browser.Evaluate(FramesAfter(2000)), frames);

    browser.Click("#refresh");
    browser.WaitFor(FramesAtLeast(std::stoi(frames) + 1), kFrameTimeoutMs);
    EXPECT_EQ(browser.Evaluate(FramesAfter(1000)), std::to_string(std::stoi(frames) + 1));
    EXPECT_EQ(browser.Evaluate("document.body.dataset.state"), "paused");

    browser.Click("#pause");
    browser.WaitFor(kLive, kFrameTimeoutMs);
    browser.WaitFor(FramesAtLeast(std::stoi(frames) + 3), kFrameTimeoutMs);
}

// Without the stream program the page polls the snapshot program, and says so.
TEST_F(PageTest, PollsWhenTheServerHasNoStream) {
    XvfbServer screen(640, 480, 24);
    ApacheServer apache(screen.Display(), ApacheServer::kSnapshotOnly);
    browser.Open(PageUrl(apache), 1000, 700);
    browser.WaitFor(FramesAtLeast(3), kFrameTimeoutMs);
    EXPECT_EQ(browser.Evaluate("document.body.dataset.source"), "polling");
    EXPECT_EQ(browser.Evaluate("document.getElementById('state').textContent"),
              "Live, one picture at a time (the server has no stream)");
}

// A failed request shows the program's message where the picture would be.
TEST_F(PageTest, ShowsTheErrorPageMessage) {
    ApacheServer apache(UnusedDisplay());
    browser.Open(PageUrl(apache), 1000, 700);
    browser.WaitFor("document.body.dataset.state === 'failed'", kFrameTimeoutMs);
    EXPECT_EQ(browser.Evaluate(kPicture), "null");
    const std::string message =
        browser.Evaluate("document.getElementById('failure-message').textContent");
    EXPECT_NE(message.find("HTTP 500"), std::string::npos) << message;
    EXPECT_NE(message.find("can not get sccreen shot"), std::string::npos) << message;
    EXPECT_EQ(browser.Evaluate("document.getElementById('state').textContent"),
              "Failed: " + message);
}

// A picture cut short, as when the program is ended mid-picture: the web server ends the body
// where the program stopped and the request looks whole (200, the transfer complete), so only
// the JPEG's own end, its EOI marker, tells. The page shows such a picture as failed, whichever
// way it came, and keeps the last whole one dimmed under the message. A program of the test's
// own serves one whole picture, then cut ones.
struct CutCase {
    const char* name;
    ApacheServer::Programs programs;
    const char* source;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class CutPictureTest : public PageTest, public testing::WithParamInterface<CutCase> {};

// The program's text: pictures from the file, the first whole and the later ones cut to size.
std::string CutPictureProgram(bool stream, const std::string& directory, size_t cut) {
    const std::string picture = directory + "/picture.jpg";
    if (!stream)
        return "#!/bin/sh\n"
               "printf 'Status: 200 OK\\r\\nContent-Type: image/jpeg\\r\\n\\r\\n'\n"
               "if mkdir " +
               directory + "/served 2>/dev/null; then cat " + picture + "; else head -c " +
               std::to_string(cut) + " " + picture + "; fi\n";
    return "#!/bin/sh\n"
           "printf 'Status: 200 OK\\r\\nContent-Type: "
           "multipart/x-mixed-replace;boundary=glimmerpane-frame\\r\\n\\r\\n'\n"
           "part() {\n"
           "    printf '%s\\r\\nContent-Type: image/jpeg\\r\\nContent-Length: %d\\r\\n"
           "X-Screen-Size: 640x480\\r\\n\\r\\n' --glimmerpane-frame \"$1\"\n"
           "    head -c \"$1\" " +
           picture +
           "\n"
           "    printf '\\r\\n'\n"
           "}\n"
           "part $(wc -c <" +
           picture +
           ")\n"
           "i=0\n"
           "while [ $i -lt 40 ]; do sleep 0.25; part " +
           std::to_string(cut) + "; i=$((i + 1)); done\n";
}

TEST_P(CutPictureTest, ShowsACutPictureAsFailed) {
    const CutCase& c = GetParam();
    XvfbServer screen(640, 480, 24);
    {
        XClient client(screen.Display());
        RootCanvas canvas(client);
        canvas.Fill(0, 0, 640, 480, {40, 120, 200});
        canvas.Show();
        client.Sync();
    }
    ApacheServer apache(screen.Display(), c.programs);
    const HttpResponse whole = HttpGet(apache.Port(), "/cgi-bin/glimmerpane");
    ASSERT_EQ(whole.status, 200);
    ASSERT_EQ(whole.body.substr(whole.body.size() - 2), "\xff\xd9");

    char directory[] = "/tmp/glimmerpane-cut-picture.XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    // The programs run as the web server's user, which marks the first picture served here.
    chmod(directory, 0777);
    { std::ofstream(std::string(directory) + "/picture.jpg", std::ios::binary) << whole.body; }
    chmod((std::string(directory) + "/picture.jpg").c_str(), 0644);
    const bool stream = c.programs == ApacheServer::kSnapshotAndStream;
    apache.AddProgram(stream ? "glimmerpane-stream" : "glimmerpane",
                      CutPictureProgram(stream, directory, whole.body.size() * 2 / 3));

    browser.Open(PageUrl(apache), 1000, 700);
    browser.WaitFor(FramesAtLeast(1), kFrameTimeoutMs);
    browser.WaitFor("document.body.dataset.state === 'failed'", kFrameTimeoutMs);
    EXPECT_EQ(browser.Evaluate("document.body.dataset.source"), c.source);
    EXPECT_EQ(browser.Evaluate("document.getElementById('failure-message').textContent"),
              "The picture came cut short");
    // The last whole picture stays, dimmed, as after any failure; the cut one is not drawn.
    EXPECT_EQ(browser.Evaluate(std::string(kPicture) + " !== null"), "true");
    EXPECT_EQ(browser.Evaluate("document.getElementById('viewer').classList.contains('failed')"),
              "true");
    EXPECT_EQ(browser.Evaluate(kFrames), "1");
    std::filesystem::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CutPictureTest,
    testing::Values(CutCase{"OnePictureAtATime", ApacheServer::kSnapshotOnly, "polling"},
                    CutCase{"Stream", ApacheServer::kSnapshotAndStream, "stream"}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// A picture of the test's screen in a directory of its own, for stream programs of the test's
// own to serve; they run as the web server's user, who may write there too.
class PictureDirectory {
public:
    explicit PictureDirectory(const ApacheServer& apache) {
        const HttpResponse whole = HttpGet(apache.Port(), "/cgi-bin/glimmerpane");
        if (whole.status != 200)
            throw std::runtime_error("no snapshot to serve");
        if (mkdtemp(fPath) == nullptr)
            throw std::runtime_error("can not make a directory for the picture");
        chmod(fPath, 0777);
        std::ofstream(Picture(), std::ios::binary) << whole.body;
        chmod(Picture().c_str(), 0644);
    }
    ~PictureDirectory() { std::filesystem::remove_all(fPath); }

    std::string Path() const { return fPath; }
    std::string Picture() const { return Path() + "/picture.jpg"; }
    void Save(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path() + "/" + name, std::ios::binary) << bytes;
        chmod((Path() + "/" + name).c_str(), 0644);
    }
    // What the programs wrote to the file named, one line a run.
    std::string Read(const std::string& name) const {
        std::ifstream in(Path() + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    char fPath[40] = "/tmp/glimmerpane-page-picture.XXXXXX";
};

// A stream program's text: it logs "ARGUMENTS MILLISECONDS" for each run, then runs the body,
// which has part HEADERS to send the picture as a part of a 640 x 480 screen with more
// header lines (given with \r\n escapes).
std::string StreamProgram(const PictureDirectory& pictures, const std::string& body) {
    return "#!/bin/sh\n"
           "echo \"$* $(date +%s%3N)\" >>" +
           pictures.Path() +
           "/runs\n"
           "part() {\n"
           "    printf -- '--glimmerpane-frame\\r\\nContent-Type: image/jpeg\\r\\n"
           "Content-Length: %d\\r\\nX-Screen-Size: 640x480\\r\\n%b\\r\\n' $(wc -c <" +
           pictures.Picture() + ") \"$1\"\n    cat " + pictures.Picture() +
           "\n"
           "    printf '\\r\\n'\n"
           "}\n" +
           body;
}

const char* const kStreamHead =
    "printf 'Status: 200 OK\\r\\nContent-Type: "
    "multipart/x-mixed-replace;boundary=glimmerpane-frame\\r\\n\\r\\n'\n";

// Each text the badge showed, from the moment this is evaluated.
const char* const kRecordBehind = R"((() => {
    window.behind = [];
    const badge = document.getElementById("behind");
    new MutationObserver(() => { if (!badge.hidden) behind.push(badge.textContent); })
        .observe(badge, {attributes: true, childList: true, characterData: true, subtree: true});
})())";

// Parts whose capture time falls further and further behind their arrival: the page says how
// far behind, then asks for a lower rate, says so, and is live again once parts come on time.
// The server's clock is an hour behind the browser's, which counts for nothing: only the
// offset beyond the smallest one seen does.
TEST_F(PageTest, SaysBehindAndAsksForLessUntilItKeepsUp) {
    XvfbServer screen(640, 480, 24);
    ApacheServer apache(screen.Display());
    PictureDirectory pictures(apache);
    // At the page's default 10 frames a second a part every 0.2 s, each 0.5 s later than the
    // last after the third; at any lower rate, every part on time.
    apache.AddProgram("glimmerpane-stream",
                      StreamProgram(pictures, std::string(kStreamHead) +
                                                  "i=0\n"
                                                  "while [ $i -lt 150 ]; do\n"
                                                  "    late=0\n"
                                                  "    if [ \"$3\" -ge 10 ] && [ $i -gt 3 ]; then "
                                                  "late=$(( (i - 3) * 500 )); fi\n"
                                                  "    part \"X-Capture-Time: $(( $(date +%s%3N) "
                                                  "- 3600000 - late ))\\r\\n\"\n"
                                                  "    sleep 0.2; i=$((i + 1))\n"
                                                  "done\n"));
    browser.Open(PageUrl(apache, "?parts=regions"), 1000, 700);
    browser.Evaluate(kRecordAnnouncements);
    browser.Evaluate(kRecordBehind);
    browser.WaitFor(
        "document.getElementById('state').textContent === "
        "'Live, at 5 frames a second to keep up'",
        kFrameTimeoutMs);
    browser.WaitFor("document.getElementById('behind').hidden", kFrameTimeoutMs);

    const std::string shown = browser.Evaluate("behind.join('\\n')");
    EXPECT_TRUE(std::regex_match(shown, std::regex("(behind by [2-9] s\n?)+"))) << shown;
    const std::string said = browser.Evaluate("announcements.join('\\n')");
    EXPECT_NE(said.find("Behind: the pictures come late\nLive, at 5 frames a second to keep up"),
              std::string::npos)
        << said;
    // The last run was asked for 5 frames a second, at the size the page shows, in regions.
    const std::string runs = pictures.Read("runs");
    EXPECT_TRUE(std::regex_search(runs, std::regex("\n\\d+ \\d+ 5 regions \\d+\n$"))) << runs;
    // Parts on time again: the badge stays hidden.
    EXPECT_EQ(browser.Evaluate("new Promise(done => setTimeout(() => "
                               "done(document.getElementById('behind').hidden), 2000))"),
              "true");
}

// A stream that has all the viewers it takes answers 503 with Retry-After: the page shows one
// picture at a time and says why, then tries the stream again once that time has passed.
TEST_F(PageTest, PollsWhileTheStreamIsBusyAndTriesItAgainAfterRetryAfter) {
    XvfbServer screen(640, 480, 24);
    ApacheServer apache(screen.Display());
    PictureDirectory pictures(apache);
    apache.AddProgram(
        "glimmerpane-stream",
        StreamProgram(pictures,
                      "if mkdir " + pictures.Path() +
                          "/answered 2>/dev/null; then\n"
                          "    printf 'Status: 503 Service Unavailable\\r\\nRetry-After: 3\\r\\n"
                          "Content-Type: text/html\\r\\n\\r\\n<html><body><h1>Service "
                          "Unavailable</h1></body></html>'\n"
                          "    exit 0\n"
                          "fi\n" +
                          kStreamHead +
                          "i=0\n"
                          "while [ $i -lt 100 ]; do part ''; sleep 0.25; i=$((i + 1)); done\n"));
    browser.Open(PageUrl(apache), 1000, 700);
    browser.WaitFor("document.body.dataset.source === 'polling' && " + FramesAtLeast(2),
                    kFrameTimeoutMs);
    EXPECT_EQ(browser.Evaluate("document.getElementById('state').textContent"),
              "Live, one picture at a time (the stream has all the viewers it takes; it is "
              "tried again in 3 s)");
    browser.WaitFor(
        "document.body.dataset.source === 'stream' && document.getElementById("
        "'state').textContent === 'Live'",
        kFrameTimeoutMs);
    // The probe that was refused, then the stream again no sooner than Retry-After said.
    std::istringstream runs(pictures.Read("runs"));
    std::vector<long long> times;
    for (std::string line; std::getline(runs, line);)
        times.push_back(std::stoll(line.substr(line.rfind(' ') + 1)));
    ASSERT_GE(times.size(), 2u) << pictures.Read("runs");
    EXPECT_GE(times[1] - times[0], 3000) << pictures.Read("runs");
    EXPECT_LT(times[1] - times[0], 8000) << pictures.Read("runs");
}

// A region stream's program: in the pictures' directory, "region X,Y,W,H FILE LEFT" sends the
// JPEG as that region of a screen of the size given, "alive" the keep-alive part.
std::string RegionProgram(const PictureDirectory& pictures, const std::string& screenSize,
                          const std::string& body) {
    return std::string("#!/bin/sh\n") + kStreamHead + "cd " + pictures.Path() +
           "\n"
           "region() {\n"
           "    printf -- '--glimmerpane-frame\\r\\nContent-Type: image/jpeg\\r\\n"
           "Content-Length: %d\\r\\nX-Screen-Size: " +
           screenSize +
           "\\r\\nX-Region: %s\\r\\nX-Regions-Left: %d\\r\\n\\r\\n' $(wc -c <\"$2\") \"$1\" "
           "\"$3\"\n"
           "    cat \"$2\"\n"
           "    printf '\\r\\n'\n"
           "}\n"
           "alive() {\n"
           "    printf -- '--glimmerpane-frame\\r\\nContent-Type: text/plain\\r\\n"
           "Content-Length: 0\\r\\nX-Region: 0,0,0,0\\r\\nX-Regions-Left: 0\\r\\n\\r\\n\\r\\n'\n"
           "}\n" +
           body;
}

struct Rect {
    int x, y, width, height;
    Rgb colour;
};

// Paints the screen: the background, then the rectangles, the pointer moved to its top right
// corner, out of the way.
void Paint(XvfbServer& screen, Rgb background, const std::vector<Rect>& rects = {}) {
    XClient client(screen.Display());
    RootCanvas canvas(client);
    canvas.Fill(0, 0, canvas.Width(), canvas.Height(), background);
    for (const Rect& r : rects) canvas.Fill(r.x, r.y, r.width, r.height, r.colour);
    canvas.Show();
    xcb_warp_pointer(client.Connection(), XCB_NONE, client.Root(), 0, 0, 0, 0,
                     int16_t(canvas.Width() - 1), 0);
    client.Sync();
}

// The snapshot of a screen filled with the colour, at width x height: a flat region's JPEG.
std::string FlatPicture(XvfbServer& screen, const ApacheServer& apache, Rgb colour, int width,
                        int height) {
    Paint(screen, colour);
    const HttpResponse response =
        HttpGet(apache.Port(),
                "/cgi-bin/glimmerpane?" + std::to_string(width) + "+" + std::to_string(height));
    if (response.status != 200)
        throw std::runtime_error("no snapshot of a flat screen");
    return response.body;
}

double CanvasShareNear(PageBrowser& browser, const Rect& r) {
    return ShareNear(browser.Evaluate(CanvasPixels(r.x, r.y, r.width, r.height)), r.colour);
}

std::string CanvasNear(const Rect& r) {
    return "(p => p.split(' ').every((v, i) => Math.abs(v - [" + std::to_string(r.colour.r) + ", " +
           std::to_string(r.colour.g) + ", " + std::to_string(r.colour.b) + "][i % 3]) <= 12))(" +
           CanvasPixels(r.x + r.width / 2, r.y + r.height / 2, 1, 1) + ")";
}

const Rgb kBackground = {40, 60, 220};
const Rgb kPainted = {230, 40, 40};

// A whole picture, then one region painted over it: the canvas shows the region's colour at
// its place and the whole picture everywhere else. Then only keep-alives come, and the
// picture stays live, never stale.
TEST_F(PageTest, DrawsARegionAtItsPlaceAndTakesKeepAlivesAsLive) {
    XvfbServer screen(640, 480, 24);
    ApacheServer apache(screen.Display());
    Paint(screen, kBackground);
    PictureDirectory pictures(apache);
    pictures.Save("painted.jpg", FlatPicture(screen, apache, kPainted, 64, 48));
    apache.AddProgram(
        "glimmerpane-stream",
        RegionProgram(pictures, "640x480",
                      "region 0,0,640,480 picture.jpg 0\n"
                      "sleep 0.5\n"
                      "region 128,96,64,48 painted.jpg 0\n"
                      "i=0\n"
                      "while [ $i -lt 60 ]; do sleep 0.5; alive; i=$((i + 1)); done\n"));
    browser.Open(PageUrl(apache, "?size=full&parts=regions"), 1000, 700);
    const Rect painted = {128, 96, 64, 48, kPainted};
    browser.WaitFor(CanvasNear(painted), kFrameTimeoutMs);
    EXPECT_EQ(browser.Evaluate(std::string(kPicture) +
                               ".id + ' ' + document.getElementById('screen-canvas').width + 'x' + "
                               "document.getElementById('screen-canvas').height"),
              "screen-canvas 640x480");
    EXPECT_GT(CanvasShareNear(browser, painted), 0.99);
    for (const Rect& around :
         {Rect{0, 0, 640, 96, kBackground}, Rect{0, 96, 128, 48, kBackground},
          Rect{192, 96, 448, 48, kBackground}, Rect{0, 144, 640, 336, kBackground}})
        EXPECT_GT(CanvasShareNear(browser, around), 0.99)
            << around.x << "," << around.y << " " << around.width << "x" << around.height;

    // Past the time after which a picture with no new frame is marked stale.
    EXPECT_EQ(browser.Evaluate("new Promise(done => setTimeout(() => "
                               "done(document.getElementById('stale').hidden + ' ' + "
                               "document.body.dataset.state), 6500))"),
              "true live");
}

// A region before any whole picture can not be placed: the page says so and reads the stream
// again, whose first part is then whole.
TEST_F(PageTest, RefusesARegionBeforeTheWholePictureAndReadsTheStreamAgain) {
    XvfbServer screen(640, 480, 24);
    ApacheServer apache(screen.Display());
    Paint(screen, kBackground);
    PictureDirectory pictures(apache);
    pictures.Save("painted.jpg", FlatPicture(screen, apache, kPainted, 64, 48));
    // The first run at the picture's size (not the page's first, tiny one that only learns the
    // screen's shape) starts with a region, a second after the page is open.
    apache.AddProgram(
        "glimmerpane-stream",
        RegionProgram(pictures, "640x480",
                      "echo \"$*\" >>runs\n"
                      "if [ \"$1\" = 640 ] && mkdir refused 2>/dev/null; then\n"
                      "    sleep 1; region 128,96,64,48 painted.jpg 0\n"
                      "    sleep 5; exit 0\n"
                      "fi\n"
                      "region 0,0,640,480 picture.jpg 0\n"
                      "region 128,96,64,48 painted.jpg 0\n"
                      "i=0\n"
                      "while [ $i -lt 60 ]; do sleep 0.5; alive; i=$((i + 1)); done\n"));
    browser.Open(PageUrl(apache, "?size=full&parts=regions"), 1000, 700);
    browser.Evaluate(kRecordAnnouncements);
    const Rect painted = {128, 96, 64, 48, kPainted};
    browser.WaitFor("document.body.dataset.source === 'stream' && " + CanvasNear(painted),
                    kFrameTimeoutMs);
    const std::string said = browser.Evaluate("announcements.join('\\n')");
    EXPECT_NE(said.find("Failed: The stream sent a region before its whole picture"),
              std::string::npos)
        << said;
    EXPECT_GT(CanvasShareNear(browser, {0, 0, 640, 96, kBackground}), 0.99);
    browser.WaitFor("document.getElementById('state').textContent === 'Live'", kFrameTimeoutMs);
    const std::string runs = pictures.Read("runs");
    EXPECT_TRUE(std::regex_search(runs, std::regex("640 480 10 regions\n640 480 10 regions\n")))
        << runs;
}

// A burst of frames of regions, some of several parts, one in the picture's top left corner,
// one cut at its bottom right edge, painting and painting back: once the last is drawn, the
// canvas is the whole picture the stream then sends of the same screen, pixel for pixel within
// the JPEG's error, with nothing of the regions painted over left behind.
TEST_F(PageTest, LeavesNothingStaleAfterABurstOfRegions) {
    XvfbServer screen(600, 450, 24);
    ApacheServer apache(screen.Display());
    const Rgb other = {40, 200, 60}, marker = {240, 220, 40};
    Paint(screen, kBackground);
    PictureDirectory pictures(apache);
    pictures.Save("painted.jpg", FlatPicture(screen, apache, kPainted, 64, 48));
    pictures.Save("other.jpg", FlatPicture(screen, apache, other, 32, 32));
    pictures.Save("edge.jpg", FlatPicture(screen, apache, other, 8, 2));
    pictures.Save("marker.jpg", FlatPicture(screen, apache, marker, 16, 16));
    pictures.Save("back.jpg", FlatPicture(screen, apache, kBackground, 64, 48));
    // What the burst leaves: a block moved along a row, painted back behind it each frame.
    const std::vector<Rect> left = {{0, 0, 64, 48, kPainted},
                                    {320, 160, 64, 48, kPainted},
                                    {304, 304, 64, 48, kPainted},
                                    {592, 448, 8, 2, other},
                                    {576, 0, 16, 16, marker}};
    Paint(screen, kBackground, left);
    pictures.Save("final.jpg", HttpGet(apache.Port(), "/cgi-bin/glimmerpane").body);
    apache.AddProgram(
        "glimmerpane-stream",
        RegionProgram(pictures, "600x450",
                      "region 0,0,600,450 picture.jpg 0\n"
                      "region 0,0,64,48 painted.jpg 3\n"
                      "region 480,96,32,32 other.jpg 2\n"
                      "region 592,448,8,2 edge.jpg 1\n"
                      "region 320,160,64,48 painted.jpg 0\n"
                      "region 0,304,64,48 painted.jpg 0\n"
                      "i=1\n"
                      "while [ $i -le 19 ]; do\n"
                      "    region $(( (i - 1) * 16 )),304,64,48 back.jpg 1\n"
                      "    region $(( i * 16 )),304,64,48 painted.jpg 0\n"
                      "    i=$((i + 1))\n"
                      "done\n"
                      "region 480,96,64,48 back.jpg 0\n"
                      "region 576,0,16,16 marker.jpg 0\n"
                      "while [ ! -e go ]; do sleep 0.1; done\n"
                      "region 0,0,600,450 final.jpg 0\n"
                      "i=0\n"
                      "while [ $i -lt 60 ]; do sleep 0.5; alive; i=$((i + 1)); done\n"));
    browser.Open(PageUrl(apache, "?size=full&parts=regions"), 1000, 700);
    // The marker comes last: every frame before it is drawn.
    browser.WaitFor(CanvasNear(left.back()), kFrameTimeoutMs);
    for (const Rect& r : left) EXPECT_GT(CanvasShareNear(browser, r), 0.99) << r.x << "," << r.y;
    for (const Rect& r : {Rect{0, 304, 304, 48, kBackground}, Rect{480, 96, 64, 48, kBackground}})
        EXPECT_GT(CanvasShareNear(browser, r), 0.99) << r.x << "," << r.y;
    const int frames = std::stoi(browser.Evaluate(
        "(() => { window.burst = document.getElementById('screen-canvas').getContext('2d')"
        ".getImageData(0, 0, 600, 450).data; return " +
        std::string(kFrames) + "; })()"));

    pictures.Save("go", "");
    browser.WaitFor(FramesAtLeast(frames + 1), kFrameTimeoutMs);
    // Where the two differ: "x y" of each pixel.
    const std::vector<double> differing = Numbers(browser.Evaluate(
        "(() => { const now = document.getElementById('screen-canvas').getContext('2d')"
        ".getImageData(0, 0, 600, 450).data; const differing = [];"
        "for (let i = 0; i < now.length; i += 4)"
        "    if ([0, 1, 2].some(c => Math.abs(now[i + c] - burst[i + c]) > 12))"
        "        differing.push(i / 4 % 600, Math.floor(i / 4 / 600));"
        "return differing.join(' '); })()"));
    // The whole picture's colours bleed a pixel or two across the rectangles' edges (the
    // decoder's smoothing of the halved colour planes); the flat regions' do not. Anywhere
    // else a difference is a region drawn wrong or left behind.
    const auto nearAnEdge = [&](int x, int y) {
        for (const Rect& r : left) {
            const bool inX = x >= r.x - 2 && x < r.x + r.width + 2;
            const bool inY = y >= r.y - 2 && y < r.y + r.height + 2;
            const bool nearX = std::abs(x - r.x) <= 2 || std::abs(x - (r.x + r.width)) <= 2;
            const bool nearY = std::abs(y - r.y) <= 2 || std::abs(y - (r.y + r.height)) <= 2;
            if ((inY && nearX) || (inX && nearY))
                return true;
        }
        return false;
    };
    int away = 0;
    for (size_t i = 0; i + 1 < differing.size(); i += 2) {
        if (!nearAnEdge(int(differing[i]), int(differing[i + 1])) && away++ < 10)
            ADD_FAILURE() << "differs at " << differing[i] << "," << differing[i + 1];
    }
    EXPECT_EQ(away, 0);
}

// Pixels of the canvas that differ from a snapshot the page fetches now at the canvas's size,
// both decoded by the browser, counted only 2 pixels or more inside a 16-pixel block: a region
// is whole blocks of the whole picture's JPEG, and only at its edges does the decoder smooth
// the halved colour planes with other blocks than the whole picture's. "x,y" of the first few.
const char* const kStaleInside = R"((async () => {
    const canvas = document.getElementById('screen-canvas');
    const w = canvas.width, h = canvas.height;
    const shot = await fetch(`/cgi-bin/glimmerpane?${w}+${h}`).then(r => r.blob());
    const bitmap = await createImageBitmap(shot);
    const other = new OffscreenCanvas(w, h);
    other.getContext('2d').drawImage(bitmap, 0, 0);
    const a = canvas.getContext('2d').getImageData(0, 0, w, h).data;
    const b = other.getContext('2d').getImageData(0, 0, w, h).data;
    const found = [];
    for (let i = 0; i < a.length; i += 4) {
        const x = i / 4 % w, y = Math.floor(i / 4 / w);
        if (x % 16 >= 2 && x % 16 < 14 && y % 16 >= 2 && y % 16 < 14 &&
            [0, 1, 2].some(c => a[i + c] !== b[i + c]))
            found.push(`${x},${y}`);
    }
    return `${found.length} ${found.slice(0, 8).join(' ')}`;
})())";

// The real stream of regions from a real screen: a rectangle painted shows at its place, and
// after a burst of paints (a block moved along a row and painted back behind, another painted
// and taken away) the canvas is the screen's whole picture, nothing of the burst left behind.
TEST_F(PageTest, ShowsTheScreensChangesFromItsStreamOfRegions) {
    XvfbServer screen(640, 480, 24);
    Paint(screen, kBackground);
    ApacheServer apache(screen.Display());
    browser.Open(PageUrl(apache, "?size=full&parts=regions"), 1000, 700);
    const Rect everywhere = {0, 0, 640, 480, kBackground};
    browser.WaitFor(CanvasNear(everywhere), kFrameTimeoutMs);

    // Off the blocks' grid, so its region is larger than it is.
    const Rect painted = {203, 117, 45, 29, kPainted};
    Paint(screen, kBackground, {painted});
    browser.WaitFor(CanvasNear(painted), kFrameTimeoutMs);
    // Its edges a pixel or two into the blue: the JPEG's colour planes are halved.
    EXPECT_GT(CanvasShareNear(browser, {205, 119, 41, 25, kPainted}), 0.99);
    for (const Rect& around :
         {Rect{0, 0, 640, 112, kBackground}, Rect{0, 112, 198, 40, kBackground},
          Rect{253, 112, 387, 40, kBackground}, Rect{0, 151, 640, 329, kBackground}})
        EXPECT_GT(CanvasShareNear(browser, around), 0.99)
            << around.x << "," << around.y << " " << around.width << "x" << around.height;

    const Rgb other = {40, 200, 60}, marker = {240, 220, 40};
    for (int i = 0; i < 24; i++) {
        std::vector<Rect> rects = {painted, {7 + i * 20, 300, 40, 24, other}};
        if (i % 3 == 0)
            rects.push_back({500, 40 + i * 4, 30, 30, kPainted});
        Paint(screen, kBackground, rects);
    }
    const Rect last = {600, 420, 24, 24, marker};
    Paint(screen, kBackground, {painted, {467, 300, 40, 24, other}, last});
    browser.WaitFor(CanvasNear(last), kFrameTimeoutMs);
    // Until a second passes with no new frame: the stream has sent the screen as it stands.
    int frames = std::stoi(browser.Evaluate(kFrames));
    for (int wait = 0; wait < 15; wait++) {
        const int now = std::stoi(browser.Evaluate(FramesAfter(1000)));
        if (now == frames)
            break;
        frames = now;
    }
    EXPECT_EQ(browser.Evaluate(kStaleInside), "0 ");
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
                 {"/multipart.js", "text/javascript; charset=utf-8"},
                 {"/transport.js", "text/javascript; charset=utf-8"},
                 {"/regions.js", "text/javascript; charset=utf-8"},
                 {"/view.js", "text/javascript; charset=utf-8"},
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

class CrossOriginTest : public testing::TestWithParam<ApacheServer::Configuration> {};

// A page of another origin (another port) that embeds the picture and the stream gets an error
// for both, whatever the capture gives: it learns neither the screen's size nor whether the
// capture works, and it starts no run.
TEST_P(CrossOriginTest, AnotherOriginsPageGetsAnErrorAndStartsNothing) {
    XvfbServer screen(640, 480, 24);
    ApacheServer apache(screen.Display(), ApacheServer::kSnapshotAndStream, GetParam());
    PageBrowser browser;
    const std::string server = "http://127.0.0.1:" + std::to_string(apache.Port());
    const std::string report =
        "onload=\"results[this.id] = 'loaded ' + this.naturalWidth\" "
        "onerror=\"results[this.id] = 'error'\"";
    const int port = browser.ServePage(
        "<!DOCTYPE html><script>window.results = {};</script>"
        "<img id=\"snapshot\" src=\"" +
        server + "/cgi-bin/glimmerpane?64\" " + report +
        ">"
        "<img id=\"stream\" src=\"" +
        server + "/cgi-bin/glimmerpane-stream?64\" " + report + ">");
    browser.OpenAsServed("http://127.0.0.1:" + std::to_string(port) + "/", 800, 600);
    const std::string bothReported =
        "results.snapshot && results.stream && results.snapshot + ', ' + results.stream";
    EXPECT_EQ(browser.WaitFor(bothReported, kFrameTimeoutMs), "error, error");

    // Nor does it start a run: programs that leave a line for each run leave none.
    const std::string runs =
        testing::TempDir() + "glimmerpane-cross-origin." + std::to_string(getpid());
    std::remove(runs.c_str());
    for (const char* name : {"glimmerpane", "glimmerpane-stream"})
        apache.AddProgram(name, std::string("#!/bin/sh\necho ") + name + " >>" + runs +
                                    "\nprintf 'Status: 200 OK\\r\\nContent-Type: "
                                    "image/png\\r\\n\\r\\n'\n");
    browser.OpenAsServed("http://127.0.0.1:" + std::to_string(port) + "/", 800, 600);
    EXPECT_EQ(browser.WaitFor(bothReported, kFrameTimeoutMs), "error, error");
    EXPECT_FALSE(std::ifstream(runs).good()) << "a page of another origin started a run";
    // The browser calls another port of the same host the same site.
    EXPECT_NE(apache.ErrorLog().find(
                  "Refused a request by a page of another origin (Sec-Fetch-Site: same-site)"),
              std::string::npos)
        << apache.ErrorLog();
    // A client that is no browser still does.
    EXPECT_EQ(HttpGet(apache.Port(), "/cgi-bin/glimmerpane").status, 200);
    EXPECT_TRUE(std::ifstream(runs).good());
    std::remove(runs.c_str());
}

INSTANTIATE_TEST_SUITE_P(Configurations, CrossOriginTest,
                         testing::Values(ApacheServer::kPrivate, ApacheServer::kSystemSnippet),
                         [](const testing::TestParamInfo<ApacheServer::Configuration>& info) {
                             return std::string(ApacheServer::Name(info.param));
                         });

struct Quadrant {
    Rgb colour;
    int count = 0;
};

// In a real browser window the picture is there to see: a screen of four flat quadrants shows
// each of their colours over about a quarter of the picture. The screenshot stays in the build
// directory for a person to look at.
TEST_F(PageTest, ShowsTheScreen) {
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
    browser.Open(PageUrl(apache), 900, 650);
    browser.WaitFor(FramesAtLeast(3), kFrameTimeoutMs);
    const Geometry g = Measure(browser);
    const std::string file = PAGE_SCREENSHOT;
    browser.Screenshot(file);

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
    const double quarter = g.width * g.height / 4;
    for (const Quadrant& q : quadrants) {
        EXPECT_GT(q.count, quarter * 0.9)
            << "colour " << int(q.colour.r) << ", " << int(q.colour.g) << ", " << int(q.colour.b);
        EXPECT_LT(q.count, quarter * 1.1);
    }
}

}  // namespace
