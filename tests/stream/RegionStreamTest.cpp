#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
