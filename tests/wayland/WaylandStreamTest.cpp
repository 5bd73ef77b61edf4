#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "BareCompositor.h"
#include "StreamRun.h"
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
StreamRun StreamOnWayland(const std::string& socket, const std::vector<std::string>& words) {
    std::vector<std::string> environment = {"WAYLAND_DISPLAY=" + socket};
    // A sanitized build's settings reach the program too.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    return StreamRun(StreamEnvironment{environment}, words);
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

}  // namespace
