// Reading only what DAMAGE says changed, on a real Xvfb: into the screen's bitmap, and through
// the stream's pipeline, whose picture must stay the one a whole read of the same screen gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <Bitmap.h>
#include <Region.h>
#include <Screen.h>

#include "ChangedBlocks.h"
#include "FramePipeline.h"
#include "RootCanvas.h"
#include "RootCursor.h"
#include "XClient.h"
#include "XvfbServer.h"

namespace {

constexpr int kWidth = 1280, kHeight = 800;
constexpr bigtime_t kSettleMicroseconds = 300000;

// A rectangle drawn straight onto the root window: its damage is the rectangle alone.
void FillRoot(XClient& client, int x, int y, int width, int height, Rgb colour) {
    xcb_connection_t* c = client.Connection();
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const uint32_t foreground = client.Pixel(colour);
    xcb_create_gc(c, gc, client.Root(), XCB_GC_FOREGROUND, &foreground);
    const xcb_rectangle_t rectangle = {int16_t(x), int16_t(y), uint16_t(width), uint16_t(height)};
    xcb_poly_fill_rectangle(c, client.Root(), gc, 1, &rectangle);
    xcb_free_gc(c, gc);
    client.Sync();
}

// A screen whose every block differs from its neighbours, so that a stale pixel shows.
void PaintScene(XClient& client) {
    RootCanvas canvas(client);
    for (int y = 0; y < canvas.Height(); y += 20) {
        for (int x = 0; x < canvas.Width(); x += 28)
            canvas.Fill(x, y, 28, 20,
                        Rgb{uint8_t(x * 7 + y), uint8_t(y * 3 + 50), uint8_t(x ^ (y * 5))});
    }
    canvas.Show();
}

std::unique_ptr<BBitmap> ScreenBitmap() {
    return std::unique_ptr<BBitmap>(BBitmap::Create(BRect(0, 0, kWidth - 1, kHeight - 1), B_RGB32));
}

uint32 PixelAt(const BBitmap& bitmap, int x, int y) {
    uint32 pixel;
    std::memcpy(
        &pixel,
        static_cast<const uint8*>(bitmap.Bits()) + size_t(y) * bitmap.BytesPerRow() + size_t(x) * 4,
        4);
    return pixel & 0xffffff;
}

// Where two pictures of one size differ in colour (the fourth byte of a pixel is unused): the
// count of such pixels, and the first, for the message.
std::string Differences(const BBitmap& a, const BBitmap& b) {
    const int width = a.Width(), height = a.Height();
    if (width != b.Width() || height != b.Height())
        return "sizes differ";
    size_t count = 0;
    std::string first;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            if (PixelAt(a, x, y) != PixelAt(b, x, y)) {
                if (count++ == 0)
                    first = " first at " + std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return count == 0 ? "" : std::to_string(count) + " pixels differ," + first;
}

// The server the changes are read from: one that takes the kept segment, one without MIT-SHM
// (strips of the changed rows), one of 16-bit pixels (converted as they are read).
struct ServerCase {
    const char* name;
    int depth;
    std::vector<std::string> options;
};

class ScreenChangesTest : public testing::TestWithParam<ServerCase> {
protected:
    ScreenChangesTest() : fServer(kWidth, kHeight, GetParam().depth, GetParam().options) {}

    void SetUp() override {
        setenv("DISPLAY", fServer.Display().c_str(), 1);
        PaintScene(fClient);
        SetRootCursor(fClient, SquareCursor{12, 3, 3, Rgb{255, 255, 0}});
        WarpPointer(fClient, 600, 400);
        fClient.Sync();
    }
    void TearDown() override { unsetenv("DISPLAY"); }

    // The next change the screen tells: B_OK within a second.
    BRegion NextDamage(BScreen& screen, uint32* changes = nullptr) {
        uint32 seen = 0;
        BRegion damaged;
        EXPECT_EQ(screen.WaitForChange(1000000, &seen, &damaged), B_OK);
        if (changes != nullptr)
            *changes = seen;
        return damaged;
    }

    // Every change the screen tells until it is still, read into the pipeline as the stream
    // reads it; what the waits told into *damage when given.
    void ReadUntilStill(BScreen& screen, FramePipeline& pipeline, BRegion* damage = nullptr) {
        for (int wait = 0; wait < 50; wait++) {
            uint32 changes = 0;
            BRegion damaged;
            const status_t status = screen.WaitForChange(kSettleMicroseconds, &changes, &damaged);
            if (status == B_TIMED_OUT)
                return;
            ASSERT_EQ(status, B_OK);
            if (damage != nullptr)
                damage->Include(&damaged);
            ASSERT_TRUE(pipeline.ReadChanges(screen, damaged, ChangedBlocks::kBlock));
        }
        FAIL() << "the screen did not settle";
    }

    XvfbServer fServer;
    XClient fClient{fServer.Display()};
};

using ScreenChangesOnXvfbTest = ScreenChangesTest;

// Damage names the rectangle painted, and a read of the changes brings those rows up to date
// and leaves the others as the bitmap held them.
TEST_P(ScreenChangesOnXvfbTest, ReadsOnlyTheRowsThatChanged) {
    BScreen screen;
    ASSERT_TRUE(screen.IsValid());
    NextDamage(screen);
    std::unique_ptr<BBitmap> bitmap = ScreenBitmap();
    ASSERT_EQ(screen.ReadBitmap(bitmap.get()), B_OK);
    // Rows far from anything that changes, marked in the bitmap only.
    const int markRow = 700;
    std::memset(static_cast<uint8*>(bitmap->Bits()) + size_t(markRow) * bitmap->BytesPerRow(), 0x5a,
                size_t(bitmap->BytesPerRow()));

    FillRoot(fClient, 200, 136, 100, 50, Rgb{250, 30, 60});
    const BRegion damaged = NextDamage(screen);
    ASSERT_GE(damaged.CountRects(), 1);
    EXPECT_EQ(damaged.Frame(), BRect(200, 136, 299, 185));

    BRegion read;
    ASSERT_EQ(screen.ReadBitmapChanges(bitmap.get(), damaged, &read), B_OK);
    EXPECT_TRUE(read.Intersects(BRect(200, 136, 299, 185)));
    EXPECT_FALSE(read.Intersects(BRect(0, markRow, kWidth - 1, markRow)));
    EXPECT_EQ(PixelAt(*bitmap, 250, 160), 0xfa1e3cu);
    EXPECT_EQ(PixelAt(*bitmap, 10, markRow), 0x5a5a5au) << "a row nothing changed in was read";
}

// After changes of pixels, of the cursor's place and of its shape, alone and together, the
// pipeline's picture, read change by change, is the one a whole read of the screen gives: at
// the screen's own size, and redrawn smaller and larger (every picture pixel whose source
// pixels changed is redrawn, the redraw's footprint included).
TEST_P(ScreenChangesTest, PictureReadChangeByChangeIsTheWholeRead) {
    const struct {
        const char* name;
        int width, height;
    } sizes[] = {{"own size", kWidth, kHeight},
                 {"smaller", 640, 400},
                 {"smaller, uneven", 997, 613},
                 {"larger", 1600, 1000}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.name);
        SnapshotOptions options;
        options.scale = true;
        options.right = size.width - 1;
        options.bottom = size.height - 1;
        BScreen screen;
        FramePipeline pipeline(screen, options);
        ReadUntilStill(screen, pipeline);

        const struct {
            const char* what;
            int fill[4];
            int pointer[2];
            int cursor;
        } steps[] = {
            {"a rectangle painted", {200, 136, 100, 50}, {-1, -1}, 0},
            {"the pointer moved", {}, {900, 100}, 0},
            {"the cursor's shape", {}, {-1, -1}, 30},
            {"painted under the cursor", {890, 90, 40, 40}, {-1, -1}, 0},
            {"moved and painted at once", {3, 3, 7, 790}, {10, 780}, 0},
            {"the pointer at the edge", {}, {kWidth - 2, kHeight - 2}, 9},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            if (step.fill[2] != 0)
                FillRoot(fClient, step.fill[0], step.fill[1], step.fill[2], step.fill[3],
                         Rgb{uint8_t(step.fill[0]), 200, uint8_t(step.fill[1])});
            if (step.pointer[0] >= 0)
                WarpPointer(fClient, step.pointer[0], step.pointer[1]);
            if (step.cursor != 0)
                SetRootCursor(fClient, SquareCursor{step.cursor, step.cursor / 2, step.cursor / 2,
                                                    Rgb{0, uint8_t(step.cursor * 8), 255}});
            fClient.Sync();
            ReadUntilStill(screen, pipeline);

            BScreen other;
            FramePipeline whole(other, options);
            ASSERT_TRUE(whole.Read(other));
            EXPECT_EQ(Differences(pipeline.Picture(), whole.Picture()), "");
        }
    }
}

// More rectangles than a region holds come as their bounding box, and the picture still comes
// out whole; a few blocks of the picture changed, not all of it.
TEST_P(ScreenChangesTest, ManyRectanglesFallBackToTheirBounds) {
    SnapshotOptions options;
    options.scale = true;
    options.right = 639;
    options.bottom = 399;
    BScreen screen;
    FramePipeline pipeline(screen, options);
    ReadUntilStill(screen, pipeline);

    std::mt19937 random(3);
    BRegion painted;
    for (int i = 0; i < 400; i++) {
        const int x = 300 + int(random() % 300), y = 200 + int(random() % 200);
        FillRoot(fClient, x, y, 2, 2, Rgb{uint8_t(random()), uint8_t(random()), uint8_t(random())});
        painted.Include(BRect(float(x), float(y), float(x + 1), float(y + 1)));
    }
    BRegion damage;
    ReadUntilStill(screen, pipeline, &damage);
    EXPECT_LE(damage.CountRects(), BRegion::kMostRects);
    EXPECT_EQ(damage.Frame(), painted.Frame());

    BScreen other;
    FramePipeline whole(other, options);
    ASSERT_TRUE(whole.Read(other));
    EXPECT_EQ(Differences(pipeline.Picture(), whole.Picture()), "");
}

std::string CaseName(const testing::TestParamInfo<ServerCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Servers, ScreenChangesTest,
                         testing::Values(ServerCase{"SharedMemory", 24, {}},
                                         ServerCase{
                                             "NoSharedMemory", 24, {"-extension", "MIT-SHM"}},
                                         ServerCase{"SixteenBitPixels", 16, {}}),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Servers, ScreenChangesOnXvfbTest,
                         testing::Values(ServerCase{"SharedMemory", 24, {}}), CaseName);

}  // namespace
