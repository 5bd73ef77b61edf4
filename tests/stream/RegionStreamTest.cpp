#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FrameSourceProcess.h"
#include "RegionPicture.h"
#include "RootCanvas.h"
#include "StreamRun.h"
#include "XClient.h"
#include "XvfbServer.h"

namespace {

constexpr int kWidth = 1280, kHeight = 800;
// Bounds that only stop a hang.
constexpr int kPartTimeoutMs = 10000;

struct Region {
    int x = 0, y = 0, width = 0, height = 0;
};

Region RegionOf(const StreamPart& part) {
    Region region;
    char comma1 = 0, comma2 = 0, comma3 = 0;
    std::istringstream in(part.headers.at("x-region"));
    in >> region.x >> comma1 >> region.y >> comma2 >> region.width >> comma3 >> region.height;
    if (!in || comma1 != ',' || comma2 != ',' || comma3 != ',')
        throw std::runtime_error("no region in " + part.headers.at("x-region"));
    return region;
}

// A picture decoded as RegionPicture decodes each part.
struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

Pixels Decode(const std::string& jpeg) {
    Pixels pixels;
    pixels.rgb = DecodeBlocks(jpeg, &pixels.width, &pixels.height);
    return pixels;
}

// A screen no JPEG makes flat: tiles of many colours, and lines of text.
void PaintScene(RootCanvas& canvas) {
    for (int y = 0; y < canvas.Height(); y += 40) {
        for (int x = 0; x < canvas.Width(); x += 56)
            canvas.Fill(x, y, 56, 40,
                        Rgb{uint8_t(x * 7 + y), uint8_t(y * 3 + 50), uint8_t(x ^ (y * 5))});
    }
    for (int line = 0; line < 12; line++)
        canvas.Text(30, 60 + line * 50, "a line of text, number " + std::to_string(line),
                    Rgb{250, 250, 250}, Rgb{10, 20, 30});
}

void ShowScene(XClient& client) {
    RootCanvas canvas(client);
    PaintScene(canvas);
    canvas.Show();
    client.Sync();
}

// The parts of one frame: up to and with the one with no parts left.
std::vector<StreamPart> Frame(StreamRun& run) {
    std::vector<StreamPart> parts;
    for (;;) {
        std::optional<StreamPart> part = run.NextPart(kPartTimeoutMs);
        if (!part)
            throw std::runtime_error("the stream ended within a frame");
        parts.push_back(*part);
        if (part->headers.at("x-regions-left") == "0")
            return parts;
    }
}

// Draws each part of a frame at its place in the picture; a keep-alive draws nothing. The
// frame's capture time, or "" for a keep-alive.
std::string Compose(Pixels& picture, const std::vector<StreamPart>& parts) {
    for (const StreamPart& part : parts) {
        const Region region = RegionOf(part);
        if (region.width == 0)
            return "";
        if (region.x < 0 || region.y < 0 || region.x + region.width > picture.width ||
            region.y + region.height > picture.height)
            throw std::runtime_error("a region outside the picture: " +
                                     part.headers.at("x-region"));
        const Pixels pixels = Decode(part.body);
        if (pixels.width != region.width || pixels.height != region.height)
            throw std::runtime_error("a JPEG not of its region's size");
        for (int row = 0; row < region.height; row++)
            std::copy_n(
                pixels.rgb.begin() + ptrdiff_t(row) * region.width * 3, region.width * 3,
                picture.rgb.begin() + (ptrdiff_t(region.y + row) * picture.width + region.x) * 3);
    }
    return parts.front().headers.at("x-capture-time");
}

// The channels of the composed picture that differ from the whole-frame stream's picture of
// the screen as it is now.
size_t DifferFromTheScreen(const std::string& display, const std::vector<std::string>& size,
                           const Pixels& composed) {
    StreamRun run(display, size);
    run.Header(kPartTimeoutMs);
    const std::optional<StreamPart> part = run.NextPart(kPartTimeoutMs);
    if (!part)
        throw std::runtime_error("no whole frame");
    const Pixels expected = Decode(part->body);
    if (expected.rgb.size() != composed.rgb.size())
        throw std::runtime_error("pictures of other sizes");
    size_t differ = 0;
    for (size_t i = 0; i < expected.rgb.size(); i++) differ += expected.rgb[i] != composed.rgb[i];
    return differ;
}

// A rectangle of cells in colours that vary from cell to cell and from seed to seed: a part
// no JPEG makes small.
void PaintBusy(RootCanvas& canvas, int x, int y, int width, int height, int seed) {
    for (int row = 0; row < height; row += 2)
        for (int column = 0; column < width; column += 2) {
            const unsigned value = unsigned(row * 7919 + column * 104729 + seed * 15485863);
            canvas.Fill(x + column, y + row, 2, 2,
                        Rgb{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16)});
        }
}

struct SizeCase {
    const char* name;
    std::vector<std::string> size;
    int width, height;
};

class RegionStreamTest : public testing::TestWithParam<SizeCase> {};

// A rectangle painted on the screen comes as parts at its place, in whole blocks, and the first
// whole picture with each later part drawn at its place is the whole-frame stream's picture of
// the same screen.
TEST_P(RegionStreamTest, PartsComposeTheWholePicture) {
    const SizeCase& c = GetParam();
    XvfbServer screen(kWidth, kHeight, 24);
    XClient client(screen.Display());
    RootCanvas canvas(client);
    PaintScene(canvas);
    canvas.Show();
    client.Sync();

    std::vector<std::string> words = c.size;
    words.insert(words.end(), {"30", "regions"});
    StreamRun run(screen.Display(), words);
    run.Header(kPartTimeoutMs);
    const std::vector<StreamPart> first = Frame(run);
    ASSERT_EQ(first.size(), 1u);
    const std::string whole = "0,0," + std::to_string(c.width) + "," + std::to_string(c.height);
    EXPECT_EQ(first[0].headers.at("x-region"), whole);
    EXPECT_EQ(first[0].headers.at("x-screen-size"), "1280x800");
    EXPECT_EQ(first[0].headers.at("content-type"), "image/jpeg");
    RegionPicture composed(first[0]);
    ASSERT_EQ(composed.Width(), c.width);
    ASSERT_EQ(composed.Height(), c.height);

    // Two rectangles far apart, then one more over a block's edge: each frame as its own
    // parts.
    const struct {
        int x, y, width, height;
    } painted[][2] = {{{200, 136, 100, 50}, {900, 600, 30, 30}}, {{477, 301, 40, 90}, {}}};
    for (const auto& frame : painted) {
        for (const auto& rectangle : frame)
            canvas.Fill(rectangle.x, rectangle.y, rectangle.width, rectangle.height,
                        Rgb{250, 30, uint8_t(rectangle.x)});
        canvas.Show();
        client.Sync();
        const std::vector<StreamPart> parts = Frame(run);
        int64_t area = 0;
        for (size_t i = 0; i < parts.size(); i++) {
            const StreamPart& part = parts[i];
            const Region region = RegionOf(part);
            SCOPED_TRACE(part.headers.at("x-region"));
            EXPECT_EQ(part.headers.at("x-regions-left"), std::to_string(parts.size() - 1 - i));
            EXPECT_EQ(region.x % 16, 0);
            EXPECT_EQ(region.y % 16, 0);
            EXPECT_TRUE(region.width % 16 == 0 || region.x + region.width == c.width);
            EXPECT_TRUE(region.height % 16 == 0 || region.y + region.height == c.height);
            ASSERT_LE(region.x + region.width, c.width);
            ASSERT_LE(region.y + region.height, c.height);
            area += int64_t(region.width) * region.height;
            composed.Draw(part);
        }
        // Changes of a few blocks, not the picture.
        EXPECT_LT(area * 10, int64_t(c.width) * c.height);
    }
    // Each painted rectangle's place, in the picture, lies in a part.
    const double scale = double(c.width) / kWidth;
    for (const auto& frame : painted) {
        for (const auto& rectangle : frame) {
            if (rectangle.width == 0)
                continue;
            const int x = int((rectangle.x + rectangle.width / 2) * scale);
            const int y = int((rectangle.y + rectangle.height / 2) * scale);
            const unsigned char* pixel =
                &composed.Rgb()[(size_t(y) * size_t(c.width) + size_t(x)) * 3];
            EXPECT_NEAR(pixel[0], 250, 8) << "at " << x << "," << y;
            EXPECT_NEAR(pixel[1], 30, 8) << "at " << x << "," << y;
        }
    }

    // The whole-frame stream's picture of the screen as it is now.
    run.CloseOutput();
    StreamRun wholeRun(screen.Display(), c.size);
    wholeRun.Header(kPartTimeoutMs);
    const std::optional<StreamPart> wholePart = wholeRun.NextPart(kPartTimeoutMs);
    ASSERT_TRUE(wholePart);
    int width = 0, height = 0;
    EXPECT_EQ(PictureDifference(DecodeBlocks(wholePart->body, &width, &height), composed.Rgb()),
              "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, RegionStreamTest,
                         testing::Values(SizeCase{"TheScreensOwnSize", {"1280", "800"}, 1280, 800},
                                         SizeCase{"Redrawn", {"640", "400"}, 640, 400}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                             return std::string(info.param.name);
                         });

// A still screen gets only the keep-alive, a part of a few bytes with no picture, every 3 s.
TEST(RegionStreamTest, StillScreenGetsTinyKeepAlives) {
    XvfbServer screen(640, 480, 24);
    {
        XClient client(screen.Display());
        ShowScene(client);
    }
    StreamRun run(screen.Display(), {"640", "480", "30", "regions"});
    run.Header(kPartTimeoutMs);
    const std::optional<StreamPart> first = run.NextPart(kPartTimeoutMs);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->headers.at("x-region"), "0,0,640,480");
    double last = first->seconds;
    for (int i = 0; i < 2; i++) {
        const std::optional<StreamPart> part = run.NextPart(kPartTimeoutMs);
        ASSERT_TRUE(part);
        EXPECT_GT(part->seconds - last, 2.5);
        last = part->seconds;
        EXPECT_EQ(part->headers.at("x-region"), "0,0,0,0");
        EXPECT_EQ(part->headers.at("x-regions-left"), "0");
        EXPECT_EQ(part->headers.at("x-screen-size"), "640x480");
        EXPECT_EQ(part->headers.at("content-length"), "0");
        EXPECT_EQ(part->body, "");
    }
}

// Viewers of regions of one screen at one size and rate share one source, with one X
// connection: every change reaches each as the same capture, each composes the screen's
// picture, and a viewer that arrives later gets the whole picture first, as it is now.
TEST(RegionStreamTest, ViewersShareOneCaptureAndALateOneStartsWhole) {
    XvfbServer screen(640, 480, 24);
    XClient client(screen.Display());
    RootCanvas canvas(client);
    PaintScene(canvas);
    canvas.Show();
    client.Sync();
    const int idle = SocketsOf(screen.Pid());
    const std::vector<std::string> words = {"640", "480", "30", "regions"};

    std::vector<std::unique_ptr<StreamRun>> viewers;
    std::vector<Pixels> composed;
    for (int i = 0; i < 3; i++)
        viewers.push_back(std::make_unique<StreamRun>(screen.Display(), words));
    for (auto& viewer : viewers) {
        viewer->Header(kPartTimeoutMs);
        const std::vector<StreamPart> first = Frame(*viewer);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].headers.at("x-region"), "0,0,640,480");
        composed.push_back(Decode(first[0].body));
    }
    EXPECT_EQ(SocketsOf(screen.Pid()), idle + 1) << "one X connection for the three viewers";
    EXPECT_EQ(SourcesOf(screen.Display()).size(), 1u);

    for (int frame = 0; frame < 3; frame++) {
        canvas.Fill(100 + frame * 150, 80 + frame * 90, 70, 50, Rgb{250, 30, uint8_t(frame * 90)});
        canvas.Show();
        client.Sync();
        std::set<std::string> captures;
        for (size_t i = 0; i < viewers.size(); i++)
            captures.insert(Compose(composed[i], Frame(*viewers[i])));
        EXPECT_EQ(captures.size(), 1u) << "the change was captured more than once";
    }

    StreamRun late(screen.Display(), words);
    late.Header(kPartTimeoutMs);
    const std::vector<StreamPart> first = Frame(late);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].headers.at("x-region"), "0,0,640,480");
    EXPECT_EQ(first[0].headers.at("content-type"), "image/jpeg");
    EXPECT_EQ(Decode(first[0].body).rgb, composed[0].rgb) << "the late viewer's picture is old";
    EXPECT_EQ(SocketsOf(screen.Pid()), idle + 1) << "the late viewer has an X connection";

    for (const Pixels& picture : composed)
        EXPECT_EQ(DifferFromTheScreen(screen.Display(), {"640", "480"}, picture), 0u);
}

struct BehindCase {
    const char* name;
    // Each frame a busy square of this side at the frame's place on a grid of squares of
    // spacing pixels, columns to a row; places on 16-pixel blocks.
    int side, spacing, columns, frames;
    // What the catch-up is: the whole picture, or what changed since the viewer's last frame
    // (all twelve squares of 112 are less than half the picture).
    bool whole;
};

class BehindTest : public testing::TestWithParam<BehindCase> {};

// A viewer that stops reading while the screen changes a part at a time misses frames; once it
// reads again it is caught up, with what changed since its last frame where that is less than
// the picture, else with the whole, and what it composes is the screen's picture, no part of it
// stale. Another viewer of the same source, reading all along, gets every frame.
TEST_P(BehindTest, AReaderThatFellBehindIsCaughtUp) {
    const BehindCase& c = GetParam();
    XvfbServer screen(640, 480, 24);
    XClient client(screen.Display());
    RootCanvas canvas(client);
    PaintScene(canvas);
    canvas.Show();
    client.Sync();
    const std::vector<std::string> words = {"640", "480", "30", "regions"};
    StreamRun steady(screen.Display(), words);
    StreamRun stalled(screen.Display(), words);
    Pixels steadyPicture, stalledPicture;
    for (auto [run, picture] : {std::pair{&steady, &steadyPicture}, {&stalled, &stalledPicture}}) {
        run->Header(kPartTimeoutMs);
        const std::vector<StreamPart> first = Frame(*run);
        ASSERT_EQ(first.size(), 1u);
        *picture = Decode(first[0].body);
    }

    // Frames until the keep-alive of the screen gone still: how many had a picture, how many
    // were whole, how many had more than one part.
    struct Received {
        int frames = 0, whole = 0, several = 0;
    };
    auto catchUp = [](StreamRun& run, Pixels& picture) {
        Received received;
        for (;;) {
            const std::vector<StreamPart> parts = Frame(run);
            if (Compose(picture, parts).empty())
                return received;
            received.frames++;
            received.whole += parts[0].headers.at("x-region") == "0,0,640,480";
            received.several += parts.size() > 1;
        }
    };
    Received steadyReceived;
    std::string steadyFailure;
    std::thread reader([&] {
        try {
            steadyReceived = catchUp(steady, steadyPicture);
        } catch (const std::exception& failure) {
            steadyFailure = failure.what();
        }
    });
    // Far more than the pipe toward the reader and the run hold together.
    for (int frame = 0; frame < c.frames; frame++) {
        PaintBusy(canvas, frame % c.columns * c.spacing, frame / c.columns * c.spacing, c.side,
                  c.side, frame);
        canvas.Show();
        client.Sync();
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Received stalledReceived = catchUp(stalled, stalledPicture);
    reader.join();
    ASSERT_EQ(steadyFailure, "");
    std::printf(
        "the steady viewer had %d frames, the one that fell behind %d (%d whole, %d of "
        "several parts)\n",
        steadyReceived.frames, stalledReceived.frames, stalledReceived.whole,
        stalledReceived.several);
    EXPECT_GE(steadyReceived.frames, c.frames - 2) << "the steady viewer was held back";
    EXPECT_LT(stalledReceived.frames, steadyReceived.frames)
        << "the viewer that stopped reading missed nothing";
    // Each painted frame is one square, one part: more is a catch-up of several frames.
    if (c.whole) {
        EXPECT_GE(stalledReceived.whole, 1);
    } else {
        EXPECT_EQ(stalledReceived.whole, 0);
        EXPECT_GT(stalledReceived.several, steadyReceived.several);
    }
    EXPECT_EQ(DifferFromTheScreen(screen.Display(), {"640", "480"}, stalledPicture), 0u);
    EXPECT_EQ(DifferFromTheScreen(screen.Display(), {"640", "480"}, steadyPicture), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Catchups, BehindTest,
    testing::Values(BehindCase{"WhatChangedSince", 112, 160, 4, 12, false},
                    BehindCase{"WholeWhereMostChanged", 160, 160, 4, 12, true}),
    [](const testing::TestParamInfo<BehindCase>& info) { return std::string(info.param.name); });

}  // namespace
