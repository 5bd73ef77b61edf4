// The damage's rectangles as a made-up server sends them, anywhere: the watch gives back only
// their parts on the screen.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FakeXServer.h"
#include "ScreenWatch.h"
#include "XConnection.h"

namespace {

constexpr uint8_t kXFixesOpcode = 140, kXFixesEvent = 87;
constexpr uint8_t kDamageOpcode = 143, kDamageEvent = 91;
constexpr uint8_t kFetchRegion = 19;
constexpr uint16_t kWidth = 200, kHeight = 100;

struct Rectangle {
    int16_t x, y;
    uint16_t width, height;
};

// DAMAGE and XFixes present, a DamageNotify before every answer about the pointer after the
// first two (the watch's start), and the rectangles given for every region fetched.
std::string Answer(const XRequest& request, const std::vector<Rectangle>& rectangles,
                   int* pointers) {
    XMessage m = ReplyHead(request.sequence);
    if (request.opcode == kQueryExtension) {
        uint16_t length;
        std::memcpy(&length, request.bytes.data() + 4, 2);
        const std::string name = request.bytes.substr(8, length);
        if (name == "DAMAGE" || name == "XFIXES") {
            m.Bytes()[8] = 1;
            m.Bytes()[9] = char(name == "DAMAGE" ? kDamageOpcode : kXFixesOpcode);
            m.Bytes()[10] = char(name == "DAMAGE" ? kDamageEvent : kXFixesEvent);
        }
        return Finish(m);
    }
    if ((request.opcode == kXFixesOpcode || request.opcode == kDamageOpcode) &&
        request.minor == 0) {
        m.SetLong(8, request.opcode == kXFixesOpcode ? 5 : 1);
        return Finish(m);
    }
    if (request.opcode == kXFixesOpcode && request.minor == kFetchRegion) {
        for (const Rectangle& r : rectangles) {
            m.Word(uint16_t(r.x));
            m.Word(uint16_t(r.y));
            m.Word(r.width);
            m.Word(r.height);
        }
        return Finish(m);
    }
    if (request.opcode == kQueryPointer) {
        std::string sent;
        if (++*pointers > 2) {
            XMessage event;
            event.Byte(kDamageEvent);
            event.Bytes().resize(32, '\0');
            event.SetWord(2, uint16_t(request.sequence - 1));
            sent = event.Bytes();
        }
        m.Bytes()[1] = 1;
        m.SetLong(8, kFakeRoot);
        return sent + Finish(m);
    }
    return "";
}

std::vector<std::string> Areas(const ScreenAreas& areas) {
    std::vector<std::string> named;
    for (int32 i = 0; i < areas.Count(); i++) {
        const CaptureArea& a = areas.At(i);
        named.push_back(std::to_string(a.x) + "," + std::to_string(a.y) + " " +
                        std::to_string(a.width) + "x" + std::to_string(a.height));
    }
    return named;
}

// What the watch gives for the rectangles, at its second wait (the first starts watching).
std::vector<std::string> DamageOf(const std::vector<Rectangle>& rectangles) {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    int pointers = 0;
    std::thread server([&] {
        FakeSetup setup;
        setup.width = kWidth;
        setup.height = kHeight;
        ServeX(
            ends[1], [&] { return SetupBytes(setup); },
            [&](const XRequest& request, bool*) { return Answer(request, rectangles, &pointers); });
        shutdown(ends[1], SHUT_RDWR);
    });
    std::vector<std::string> damage;
    {
        XConnection connection(ends[0], 0, 5000);
        EXPECT_EQ(connection.InitCheck(), B_OK);
        ScreenWatch watch(connection, 5000);
        uint32 changes = 0;
        ScreenAreas areas;
        connection.SetDeadline(5000);
        EXPECT_EQ(watch.Wait(0, &changes, &areas), B_OK);
        EXPECT_EQ(Areas(areas), std::vector<std::string>{"0,0 200x100"});
        EXPECT_EQ(watch.Wait(1000000, &changes, &areas), B_OK);
        EXPECT_NE(changes & B_SCREEN_PIXELS_CHANGED, 0u);
        connection.ClearDeadline();
        damage = Areas(areas);
    }
    server.join();
    close(ends[1]);
    return damage;
}

TEST(DamageRegionTest, RectanglesAreClippedToTheScreen) {
    const struct {
        const char* what;
        std::vector<Rectangle> sent;
        std::vector<std::string> expected;
    } cases[] = {
        {"within", {{10, 20, 30, 40}}, {"10,20 30x40"}},
        {"over the top-left corner", {{-50, -10, 100, 40}}, {"0,0 50x30"}},
        {"over the bottom-right corner", {{150, 90, 100, 100}}, {"150,90 50x10"}},
        {"beyond the screen, of no pixels, at the far end",
         {{300, 0, 10, 10}, {10, 20, 0, 5}, {32000, 32000, 65535, 65535}, {-200, 5, 150, 5}},
         {}},
        {"covering it from the far corner", {{-32768, -32768, 65535, 65535}}, {"0,0 200x100"}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DamageOf(c.sent), c.expected);
    }
}

// More rectangles than the watch holds become their bounding box.
TEST(DamageRegionTest, TooManyRectanglesAreTheirBounds) {
    std::vector<Rectangle> sent;
    for (int16_t i = 0; i < 100; i++) sent.push_back({int16_t(5 + i), int16_t(3 + i % 50), 1, 1});
    EXPECT_EQ(DamageOf(sent), std::vector<std::string>{"5,3 100x50"});
}

}  // namespace
