#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "BareCompositor.h"
#include "CompositorTest.h"
#include "RegionPicture.h"
#include "StreamRun.h"
#include "VirtualPointer.h"
#include "WaylandTest.h"

namespace {

// Bounds that only stop a hang.
constexpr int kPartTimeoutMs = 10000;
constexpr double kChangeSeconds = 10;

const std::string kHeaderBlock =
    "Status: 200 OK\r\n"
    "Content-Type: multipart/x-mixed-replace;boundary=glimmerpane-frame\r\n"
    "Cache-Control: no-store\r\n"
    "\r\n";

std::string SizeOf(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Whether the picture shows the quadrants at the size given, as WaitForQuadrants tells.
bool ShowsQuadrants(const DecodedJpeg& image, int width, int height) {
    const QuadrantPicture picture(width, height);
    const int x = image.Width() * 3 / 8, y = image.Height() * 3 / 8;
    return Near(image.At(x, y), picture.At(width * 3 / 8, height * 3 / 8), kTolerance) &&
           Near(image.At(image.Width() - x, image.Height() - y),
                picture.At(width - width * 3 / 8, height - height * 3 / 8), kTolerance);
}

struct ShapeChange {
    const char* name;
    std::vector<std::string> command;
    int width, height;
};

void PrintTo(const ShapeChange& change, std::ostream* out) {
    *out << change.name;
}

// The stream program on the compositor whose socket is given, with no DISPLAY.
StreamRun StreamOnWayland(const std::string& socket, const std::vector<std::string>& words,
                          const std::string& errorFile = {}) {
    std::vector<std::string> environment = {"WAYLAND_DISPLAY=" + socket};
    // A sanitized build's settings reach the program too.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    return StreamRun(StreamEnvironment{environment}, words, {}, errorFile);
}

class WaylandStreamTest : public WaylandTest, public testing::WithParamInterface<ShapeChange> {};

// The main output changes its shape mid-stream: every part, before and after, is a whole JPEG
// of the screen's size as its X-Screen-Size gives it, and the stream goes on at the new shape,
// showing the picture whole.
TEST_P(WaylandStreamTest, FollowsTheOutputsShape) {
    const ShapeChange& change = GetParam();
    ShowQuadrants(640, 480);
    StreamRun run = StreamOnWayland(Sway().Socket(), {});
    ASSERT_EQ(run.Header(kPartTimeoutMs), kHeaderBlock);
    std::optional<StreamPart> first = run.NextPart(kPartTimeoutMs);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->headers.at("x-screen-size"), "640x480");

    std::vector<std::string> command = {"output", "HEADLESS-1"};
    command.insert(command.end(), change.command.begin(), change.command.end());
    Sway().Command(command);
    const std::string changed = SizeOf(change.width, change.height);
    const double start = run.Seconds();
    bool shown = false;
    bool seenNew = false;
    int parts = 0;
    while (!shown && run.Seconds() - start < kChangeSeconds) {
        std::optional<StreamPart> part = run.NextPart(kPartTimeoutMs);
        ASSERT_TRUE(part) << "the stream ended after " << parts << " parts";
        parts++;
        ASSERT_EQ(part->headers.at("content-type"), "image/jpeg") << part->body.substr(0, 300);
        const std::string size = part->headers.at("x-screen-size");
        ASSERT_TRUE(size == changed || (!seenNew && size == "640x480"))
            << size << " after " << (seenNew ? changed : "640x480");
        seenNew = size == changed;
        DecodedJpeg image(part->body);
        ASSERT_EQ(SizeOf(image.Width(), image.Height()), size);
        shown = seenNew && ShowsQuadrants(image, change.width, change.height);
        if (shown)
            QuadrantPicture(change.width, change.height).ExpectShownIn(image, kTolerance);
    }
    EXPECT_TRUE(shown) << "no part showed the picture at " << changed << " in " << parts;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WaylandStreamTest,
    testing::Values(ShapeChange{"Shrink", {"resolution", "320x240"}, 320, 240},
                    ShapeChange{"Grow", {"resolution", "1024x768"}, 1024, 768},
                    ShapeChange{"Rotate", {"transform", "90"}, 480, 640},
                    ShapeChange{"Flip", {"transform", "flipped-270"}, 480, 640}),
    [](const testing::TestParamInfo<ShapeChange>& info) { return std::string(info.param.name); });

// A transform that does not fit, sent mid-stream, ends the stream with its last part.
TEST(WaylandHostileStreamTest, TransformThatDoesNotFitEndsTheStream) {
    BareScreencopy script;
    script.changeAfter = 2;
    script.laterTransform = 9;
    BareCompositor compositor(script);
    StreamRun run = StreamOnWayland(compositor.Socket(), {"320", "240", "10"});
    ASSERT_EQ(run.Header(kPartTimeoutMs), kHeaderBlock);
    std::optional<StreamPart> first = run.NextPart(kPartTimeoutMs);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->headers.at("content-type"), "image/jpeg");
    DecodedJpeg image(first->body);
    EXPECT_EQ(SizeOf(image.Width(), image.Height()), "320x240");
    EXPECT_TRUE(Near(image.At(160, 120), {200, 60, 40}, kTolerance));

    std::optional<StreamPart> last = run.NextPart(kPartTimeoutMs);
    // The first frame may go once more, for browsers, before the failure's part.
    if (last && last->headers.count("x-capture-time") != 0 &&
        last->headers.at("x-capture-time") == first->headers.at("x-capture-time"))
        last = run.NextPart(kPartTimeoutMs);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->headers.at("content-type"), "text/html");
    EXPECT_EQ(last->body,
              "<html><head><title>500 Internal Server Error</title></head><body><h1>operation "
              "failed</h1>\ncan not get sccreen shot: Protocol error\n</body></html>\n");
    EXPECT_FALSE(run.NextPart(kPartTimeoutMs)) << "a part after the last";
    EXPECT_EQ(run.Rest(kPartTimeoutMs), "--glimmerpane-frame--\r\n");
    std::optional<StreamEnd> end = run.Wait(kPartTimeoutMs);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->signal, 0);
    EXPECT_EQ(end->status, 0);
}

// A compositor that copies a frame asked with damage only once something changes, the
// connection's first one too, still gives the first part, by a plain copy after a moment, and
// then only keep-alives while the compositor answers.
TEST(WaylandHostileStreamTest, FirstFrameComesWhenNothingChanges) {
    BareScreencopy script;
    script.holdDamagedCopies = true;
    BareCompositor compositor(script);
    StreamRun run = StreamOnWayland(compositor.Socket(), {"320", "240", "10"});
    ASSERT_EQ(run.Header(kPartTimeoutMs), kHeaderBlock);
    std::optional<StreamPart> first = run.NextPart(kPartTimeoutMs);
    ASSERT_TRUE(first);
    DecodedJpeg image(first->body);
    EXPECT_EQ(SizeOf(image.Width(), image.Height()), "320x240");
    EXPECT_TRUE(Near(image.At(160, 120), {200, 60, 40}, kTolerance));
    // A fresh frame goes once more at once, for browsers; the keep-alive comes seconds later.
    std::optional<StreamPart> again = run.NextPart(kPartTimeoutMs);
    while (again && again->headers["x-capture-time"] == first->headers["x-capture-time"])
        again = run.NextPart(kPartTimeoutMs);
    ASSERT_TRUE(again);
    EXPECT_GE(again->seconds - first->seconds, 2.5);
    EXPECT_TRUE(again->body == first->body);
}

// An output that turns under every capture is given up after a few captures in a row: here
// before the first part, with the 500 page.
TEST(WaylandHostileStreamTest, OutputTurningUnderEveryCaptureEndsTheStream) {
    BareScreencopy script;
    script.turnEachFrame = true;
    BareCompositor compositor(script);
    StreamRun run = StreamOnWayland(compositor.Socket(), {"320", "240", "10"});
    EXPECT_EQ(run.Rest(kPartTimeoutMs),
              "Status: 500 Internal Error\nContent-Type: text/html\n\n<html><head><title>500 "
              "Internal Server Error</title></head><body><h1>operation failed</h1>\ncan not get "
              "sccreen shot: Resource temporarily unavailable\n</body></html>\n");
    std::optional<StreamEnd> end = run.Wait(kPartTimeoutMs);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->signal, 0);
    EXPECT_EQ(end->status, 0);
}

// The stream on a real compositor whose screen stays still, or changes only as a test says.
using WaylandChangeTest = CompositorTest;

// Points of the image in the square below and to the right of (x, y), where a pointer's image
// lies, that differ from the picture.
int ChangedNear(const DecodedJpeg& image, const QuadrantPicture& picture, int x, int y) {
    int changed = 0;
    for (int dy = -4; dy < 24; dy++) {
        for (int dx = -4; dx < 24; dx++) {
            if (!Near(image.At(x + dx, y + dy), picture.At(x + dx, y + dy), 60))
                changed++;
        }
    }
    return changed;
}

// With nothing changing, the compositor copies nothing and the stream sends only its
// keep-alives: the first frame again, about 3 s apart.
TEST_P(WaylandChangeTest, StillScreenSendsOnlyKeepAlives) {
    ShowQuadrants(640, 480);
    StreamRun run = StreamOnWayland(Socket(), {"320", "240", "10"});
    ASSERT_EQ(run.Header(kPartTimeoutMs), kHeaderBlock);
    std::optional<StreamPart> first = run.NextPart(kPartTimeoutMs);
    ASSERT_TRUE(first);
    QuadrantPicture(640, 480).ExpectShownIn(DecodedJpeg(first->body), kTolerance);
    double last = first->seconds;
    for (int keepAlive = 1; keepAlive <= 2; keepAlive++) {
        SCOPED_TRACE("keep-alive " + std::to_string(keepAlive));
        std::optional<StreamPart> part = run.NextPart(kPartTimeoutMs);
        // A fresh frame goes once more at once, for browsers: the same frame of the same moment.
        if (keepAlive == 1 && part &&
            part->headers["x-capture-time"] == first->headers["x-capture-time"])
            part = run.NextPart(kPartTimeoutMs);
        ASSERT_TRUE(part);
        EXPECT_GE(part->seconds - last, 2.5) << "a part before the keep-alive's time";
        EXPECT_TRUE(part->body == first->body) << "another frame than the first";
        last = part->seconds;
    }
}

// The cursor moved is a change: a new part shows it at each place it goes, long before the
// keep-alive that only repeats the last frame.
TEST_P(WaylandChangeTest, ChangeBringsAPart) {
    ShowQuadrants(640, 480);
    const QuadrantPicture picture(640, 480);
    StreamRun run = StreamOnWayland(Socket(), {"640", "480", "10"});
    ASSERT_EQ(run.Header(kPartTimeoutMs), kHeaderBlock);
    ASSERT_TRUE(run.NextPart(kPartTimeoutMs));
    VirtualPointer pointer(Socket());
    struct Place {
        int x, y;
    };
    const std::vector<Place> places = {{400, 300}, {100, 360}, {400, 300}};
    for (size_t i = 0; i < places.size(); i++) {
        const Place here = places[i];
        SCOPED_TRACE("pointer at " + std::to_string(here.x) + ", " + std::to_string(here.y));
        pointer.MoveTo(here.x, here.y, 640, 480);
        const double movedAt = run.Seconds();
        bool shown = false;
        while (!shown && run.Seconds() - movedAt < kChangeSeconds) {
            std::optional<StreamPart> part = run.NextPart(kPartTimeoutMs);
            ASSERT_TRUE(part);
            shown = ChangedNear(DecodedJpeg(part->body), picture, here.x, here.y) > 40;
        }
        EXPECT_TRUE(shown) << "no part showed the cursor";
    }
}

// With regions, the first part is the whole picture and the pointer moved brings parts of a
// few blocks where it was and where it went, each a JPEG of its region's size.
TEST_P(WaylandChangeTest, RegionsComeWhereThePointerMoved) {
    ShowQuadrants(640, 480);
    StreamRun run = StreamOnWayland(Socket(), {"640", "480", "10", "regions"});
    ASSERT_EQ(run.Header(kPartTimeoutMs), kHeaderBlock);
    std::optional<StreamPart> first = run.NextPart(kPartTimeoutMs);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->headers.at("x-region"), "0,0,640,480");
    EXPECT_EQ(first->headers.at("x-regions-left"), "0");
    QuadrantPicture(640, 480).ExpectShownIn(DecodedJpeg(first->body), kTolerance);

    VirtualPointer pointer(Socket());
    pointer.MoveTo(400, 300, 640, 480);
    const double movedAt = run.Seconds();
    bool covered = false;
    while (!covered && run.Seconds() - movedAt < kChangeSeconds) {
        std::optional<StreamPart> part = run.NextPart(kPartTimeoutMs);
        ASSERT_TRUE(part);
        const std::string& place = part->headers.at("x-region");
        SCOPED_TRACE(place);
        int x = 0, y = 0, width = 0, height = 0;
        ASSERT_EQ(std::sscanf(place.c_str(), "%d,%d,%d,%d", &x, &y, &width, &height), 4);
        if (width == 0)
            continue;
        EXPECT_EQ(x % 16, 0);
        EXPECT_EQ(y % 16, 0);
        EXPECT_LT(width * height * 4, 640 * 480) << "more than the pointer's blocks";
        const DecodedJpeg image(part->body);
        EXPECT_EQ(SizeOf(image.Width(), image.Height()), SizeOf(width, height));
        covered = x <= 402 && 402 < x + width && y <= 302 && 302 < y + height;
    }
    EXPECT_TRUE(covered) << "no part where the pointer went";
}

// Put together, the parts of a stream of regions after the pointer has gone about are the
// picture the whole-frame stream shows of the same screen: the compositor's damage, which is all
// the stream reads, covers where the cursor was as well as where it went.
TEST_P(WaylandChangeTest, RegionsComposeTheWholePicture) {
    ShowQuadrants(640, 480);
    StreamRun run = StreamOnWayland(Socket(), {"640", "480", "10", "regions"});
    ASSERT_EQ(run.Header(kPartTimeoutMs), kHeaderBlock);
    std::optional<StreamPart> first = run.NextPart(kPartTimeoutMs);
    ASSERT_TRUE(first);
    RegionPicture composed(*first);

    VirtualPointer pointer(Socket());
    for (const auto& [x, y] : {std::pair{400, 300}, {100, 360}, {500, 100}, {96, 64}}) {
        pointer.MoveTo(x, y, 640, 480);
        usleep(150000);
    }
    // Every part until the keep-alive, which says the screen has been still since.
    for (;;) {
        std::optional<StreamPart> part = run.NextPart(kPartTimeoutMs);
        ASSERT_TRUE(part);
        if (part->headers.at("x-region") == "0,0,0,0")
            break;
        composed.Draw(*part);
    }
    run.CloseOutput();

    StreamRun whole = StreamOnWayland(Socket(), {"640", "480", "10"});
    ASSERT_EQ(whole.Header(kPartTimeoutMs), kHeaderBlock);
    std::optional<StreamPart> expected = whole.NextPart(kPartTimeoutMs);
    ASSERT_TRUE(expected);
    int width = 0, height = 0;
    EXPECT_EQ(PictureDifference(DecodeBlocks(expected->body, &width, &height), composed.Rgb()), "");
}

// A compositor that stops answering still ends the stream: the wait for a change, which may
// last for hours, sends no keep-alive until a round trip has shown the compositor alive, and
// that round trip gives up after the capture's 10 s.
TEST_P(WaylandChangeTest, StoppedCompositorEndsTheStream) {
    ShowQuadrants(640, 480);
    const std::string errors =
        testing::TempDir() + "glimmerpane-wayland-errors." + std::to_string(getpid());
    StreamRun run = StreamOnWayland(Socket(), {"320", "240", "10"}, errors);
    ASSERT_EQ(run.Header(kPartTimeoutMs), kHeaderBlock);
    ASSERT_TRUE(run.NextPart(kPartTimeoutMs));
    ASSERT_EQ(kill(Pid(), SIGSTOP), 0);
    const double stoppedAt = run.Seconds();
    std::optional<StreamPart> last = run.NextPart(30000);
    // The keep-alive may have gone out just before the stop.
    if (last && last->headers.at("content-type") == "image/jpeg" && last->seconds - stoppedAt < 1)
        last = run.NextPart(30000);
    const double seconds = run.Seconds() - stoppedAt;
    kill(Pid(), SIGCONT);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->headers.at("content-type"), "text/html");
    EXPECT_EQ(last->body,
              "<html><head><title>500 Internal Server Error</title></head><body><h1>operation "
              "failed</h1>\ncan not get sccreen shot: Connection timed out\n</body></html>\n");
    EXPECT_GE(seconds, 9.9);
    EXPECT_EQ(run.Rest(kPartTimeoutMs), "--glimmerpane-frame--\r\n");
    ASSERT_TRUE(run.Wait(kPartTimeoutMs));
    std::ifstream in(errors);
    const std::string logged((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    std::remove(errors.c_str());
    EXPECT_EQ(logged,
              "glimmerpane-stream: compositor " + Socket() + " did not answer within 10 s\n");
}

INSTANTIATE_FOR_COMPOSITORS(WaylandChangeTest);

}  // namespace
