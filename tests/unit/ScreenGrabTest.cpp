#include "ScreenGrab.h"

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "PixelFormat.h"
#include "SharedGrab.h"
#include "XConnection.h"
#include "XvfbServer.h"

namespace {

struct GrabCase {
    const char* name;
    int screenWidth, screenHeight, depth;
    GrabArea area;
};

void PrintTo(const GrabCase& c, std::ostream* os) {
    *os << c.name;
}

// Fills the root window with random pixels, so that every row differs from every other; another
// seed, another picture.
void PaintNoise(const XConnection& connection, unsigned seed = 7) {
    xcb_connection_t* c = connection.Get();
    const int bytesPerPixel = connection.RootPixmapFormat().bits_per_pixel / 8;
    const int64 bytesPerRow = (int64(connection.Width()) * bytesPerPixel + 3) / 4 * 4;
    const int rows = std::max<int>(1, int(60000 / bytesPerRow));
    std::mt19937 random(seed);
    std::vector<uint8> strip(size_t(bytesPerRow) * rows);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, connection.Root(), 0, nullptr);
    for (int top = 0; top < connection.Height(); top += rows) {
        int count = std::min<int>(rows, connection.Height() - top);
        for (uint8& byte : strip) byte = uint8(random());
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.Root(), gc, connection.Width(),
                      uint16(count), 0, int16(top), 0, connection.RootDepth(),
                      uint32(bytesPerRow * count), strip.data());
    }
    xcb_free_gc(c, gc);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The area in one GetImage, as B_RGB32: what the strips together must equal.
std::vector<uint8> OneRequest(const XConnection& connection, const GrabArea& area) {
    xcb_connection_t* c = connection.Get();
    XReply<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.Root(), area.x,
                                          area.y, area.width, area.height, ~uint32(0)),
                            nullptr));
    EXPECT_NE(reply, nullptr);
    if (reply == nullptr)
        return {};
    const xcb_visualtype_t& visual = connection.RootVisual();
    const ZPixmapFormat format{connection.RootPixmapFormat().bits_per_pixel,
                               connection.ImageMsbFirst(), visual.red_mask, visual.green_mask,
                               visual.blue_mask};
    std::vector<uint8> pixels(size_t(area.width) * area.height * 4);
    ConvertToRgb32(format, xcb_get_image_data(reply.get()),
                   xcb_get_image_data_length(reply.get()) / area.height,
                   {pixels.data(), int64(area.width) * 4, area.width, area.height});
    return pixels;
}

// Whether the rows hold the same colours; the fourth byte of a pixel is unused and may differ.
bool SameColours(const uint8* a, const uint8* b, int32 width) {
    for (int32 x = 0; x < width * 4; x++) {
        if (x % 4 != 3 && a[x] != b[x])
            return false;
    }
    return true;
}

// Every row of pixels where one GetImage of the whole area puts it.
void ExpectRowsOfOneRequest(const XConnection& connection, const GrabArea& area,
                            const PixelRows& pixels) {
    ASSERT_EQ(pixels.width, area.width);
    ASSERT_EQ(pixels.height, area.height);
    const std::vector<uint8> expected = OneRequest(connection, area);
    ASSERT_FALSE(expected.empty());
    for (int32 y = 0; y < pixels.height; y++) {
        const uint8* row = pixels.bits + int64(y) * pixels.bytesPerRow;
        ASSERT_TRUE(SameColours(row, &expected[size_t(y) * area.width * 4], area.width))
            << "row " << y;
    }
}

class ScreenGrabTest : public testing::TestWithParam<GrabCase> {};

// The area comes in many strips of rows, the last one short; each row must land in its place,
// whole, in every pixel format.
TEST_P(ScreenGrabTest, StripsTogetherAreOneRequest) {
    const GrabCase& c = GetParam();
    XvfbServer server(c.screenWidth, c.screenHeight, c.depth);
    XConnection connection(server.Display().c_str());
    ASSERT_EQ(connection.InitCheck(), B_OK);
    PaintNoise(connection);

    PixelFrame pixels;
    ASSERT_EQ(GrabRoot(connection, c.area, &pixels), B_OK);
    ExpectRowsOfOneRequest(connection, c.area, pixels);
}

// The same areas through shared memory, in small pages, which every machine has: one ShmGetImage
// must put every row where the strips do. A root that is not B_RGB32 is left to the strips.
TEST_P(ScreenGrabTest, SharedMemoryIsOneRequest) {
    const GrabCase& c = GetParam();
    XvfbServer server(c.screenWidth, c.screenHeight, c.depth);
    XConnection connection(server.Display().c_str());
    ASSERT_EQ(connection.InitCheck(), B_OK);
    PaintNoise(connection);

    PixelFrame pixels;
    const status_t status = GrabRootShared(connection, c.area, MappedBytes::Pages::kSmall, &pixels);
    if (c.depth != 24) {
        EXPECT_EQ(status, B_UNSUPPORTED);
        EXPECT_EQ(pixels.bits, nullptr);
        return;
    }
    ASSERT_EQ(status, B_OK);
    ExpectRowsOfOneRequest(connection, c.area, pixels);
}

// The kept segment lent as the caller's rows: every read puts the screen as it is then into
// them, and a segment remade at another size leaves them mapped as the last read left them. A
// root that is not B_RGB32 lends nothing, and its reads convert into the caller's own rows.
TEST_P(ScreenGrabTest, LentSegmentTakesEveryRead) {
    const GrabCase& c = GetParam();
    XvfbServer server(c.screenWidth, c.screenHeight, c.depth);
    XConnection connection(server.Display().c_str());
    ASSERT_EQ(connection.InitCheck(), B_OK);

    KeptSegment segment;
    SharedRows rows;
    errno = EDOM;
    const status_t lent = segment.Share(connection, c.area, &rows);
    if (c.depth != 24) {
        EXPECT_EQ(lent, B_UNSUPPORTED);
        EXPECT_EQ(errno, EDOM);
        EXPECT_EQ(rows.memory, nullptr);
        PaintNoise(connection);
        std::vector<uint8> own(size_t(c.area.width) * c.area.height * 4);
        const PixelRows target{own.data(), int64(c.area.width) * 4, c.area.width, c.area.height};
        ASSERT_EQ(segment.Read(connection, c.area, target), B_OK);
        ExpectRowsOfOneRequest(connection, c.area, target);
        return;
    }
    ASSERT_EQ(lent, B_OK);
    ASSERT_NE(rows.memory, nullptr);
    EXPECT_EQ(rows.bits, rows.memory->Data());
    EXPECT_EQ(rows.width, c.area.width);
    EXPECT_EQ(rows.height, c.area.height);
    EXPECT_EQ(rows.bytesPerRow, int64(c.area.width) * 4);
    for (unsigned seed : {7u, 8u}) {
        PaintNoise(connection, seed);
        ASSERT_EQ(segment.Read(connection, c.area, rows), B_OK);
        ExpectRowsOfOneRequest(connection, c.area, rows);
    }

    const std::vector<uint8> last(rows.bits,
                                  rows.bits + size_t(rows.bytesPerRow) * size_t(rows.height));
    const GrabArea other{0, 0, uint16(c.screenWidth), 1};
    SharedRows remade;
    ASSERT_EQ(segment.Share(connection, other, &remade), B_OK);
    EXPECT_NE(remade.memory, rows.memory);
    PaintNoise(connection, 9);
    ASSERT_EQ(segment.Read(connection, other, remade), B_OK);
    ExpectRowsOfOneRequest(connection, other, remade);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), rows.bits)) << "the lent rows changed";
}

INSTANTIATE_TEST_SUITE_P(
    Areas, ScreenGrabTest,
    testing::Values(GrabCase{"WideScreenWhole", 4000, 301, 24, {0, 0, 4000, 301}},
                    GrabCase{"InnerArea", 4000, 301, 24, {3, 5, 3990, 290}},
                    GrabCase{"PaddedSixteenBitRows", 4001, 97, 16, {0, 0, 4001, 97}},
                    GrabCase{"TallNarrowScreen", 9, 9000, 24, {0, 0, 9, 9000}},
                    GrabCase{"OnePixel", 64, 64, 24, {63, 63, 1, 1}}),
    [](const testing::TestParamInfo<GrabCase>& info) { return info.param.name; });

// A strip the server refuses fails the whole grab, leaving nothing; the next grab on the same
// connection gets its own pixels, whatever replies of the failed one were still due.
TEST(ScreenGrabFailure, RefusedStripFailsAndLeavesTheConnectionUsable) {
    XvfbServer server(2000, 200, 24);
    XConnection connection(server.Display().c_str());
    ASSERT_EQ(connection.InitCheck(), B_OK);
    PaintNoise(connection);

    // The lower strips lie beyond the screen's bottom edge: BadMatch, for the capture to ask
    // whether the screen shrank.
    PixelFrame refused;
    EXPECT_EQ(GrabRoot(connection, {0, 100, 2000, 200}, &refused), B_MISMATCHED_VALUES);
    EXPECT_EQ(refused.bits, nullptr);

    const GrabArea area{0, 0, 2000, 200};
    PixelFrame pixels;
    ASSERT_EQ(GrabRoot(connection, area, &pixels), B_OK);
    const std::vector<uint8> expected = OneRequest(connection, area);
    ASSERT_EQ(expected.size(), size_t(pixels.bytesPerRow) * pixels.height);
    EXPECT_TRUE(SameColours(pixels.bits, expected.data(), area.width * area.height));
    EXPECT_TRUE(connection.IsAlive());
}

// Every way the shared read can be turned down leaves no trace the strips would trip on: the
// connection up, errno as it was, the strips' pixels right. Over TCP no descriptor can travel, and
// trying would break the connection.
TEST(SharedGrabRefusal, TurnedDownSilently) {
    struct Refusal {
        const char* name;
        std::vector<std::string> options;
        bool overTcp;
        GrabArea area;
        status_t status;
    };
    const Refusal refusals[] = {
        {"area beyond the bottom edge", {}, false, {0, 100, 600, 200}, B_ERROR},
        {"server without MIT-SHM",
         {"-extension", "MIT-SHM"},
         false,
         {0, 0, 600, 200},
         B_UNSUPPORTED},
        {"connection over TCP", {"-listen", "tcp"}, true, {0, 0, 600, 200}, B_UNSUPPORTED},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        XvfbServer server(600, 200, 24, refusal.options);
        const std::string display =
            refusal.overTcp ? "127.0.0.1" + server.Display() : server.Display();
        XConnection connection(display.c_str());
        ASSERT_EQ(connection.InitCheck(), B_OK);
        PaintNoise(connection);

        PixelFrame refused;
        errno = EDOM;
        EXPECT_EQ(GrabRootShared(connection, refusal.area, MappedBytes::Pages::kSmall, &refused),
                  refusal.status);
        EXPECT_EQ(errno, EDOM);
        EXPECT_EQ(refused.bits, nullptr);
        ASSERT_TRUE(connection.IsAlive());

        const GrabArea area{0, 0, 600, 200};
        PixelFrame pixels;
        ASSERT_EQ(GrabRoot(connection, area, &pixels), B_OK);
        const std::vector<uint8> expected = OneRequest(connection, area);
        ASSERT_EQ(expected.size(), size_t(pixels.bytesPerRow) * pixels.height);
        EXPECT_TRUE(SameColours(pixels.bits, expected.data(), area.width * area.height));
    }
}

}  // namespace
