// A screen whose size changes while it is captured: a made-up server that changes it at the
// moment a test chooses, and a real Xorg whose screen RandR resizes over and over.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DecodedJpeg.h"
#include "ErrorPage.h"
#include "FakeXServer.h"
#include "Process.h"
#include "ProgramRun.h"
#include "RobustnessTest.h"
#include "StreamRun.h"
#include "TestCookie.h"
#include "XorgDummyServer.h"

namespace {

struct Size {
    uint16_t width;
    uint16_t height;
};

// A server of no extensions whose screen takes a new size just before the GetImage requests
// the script numbers (from 1), and answers as a real one does: BadMatch for an area not within
// the root, a ConfigureNotify of the root to a client that selected it, the root's size now for
// GetGeometry. Its pixels are one colour.
class ResizingScreen {
public:
    ResizingScreen(Size start, std::vector<std::pair<int, Size>> resizes, bool refuseFirst = false)
        : fSize(start), fStart(start), fResizes(std::move(resizes)), fRefuseFirst(refuseFirst) {}

    std::string Setup() {
        std::lock_guard<std::mutex> hold(fLock);
        // Each connection meets the screen as it started.
        fSize = fStart;
        fImages = 0;
        fSelected = false;
        FakeSetup setup;
        setup.width = fSize.width;
        setup.height = fSize.height;
        return SetupBytes(setup);
    }

    std::string Answer(const XRequest& request, bool*) {
        std::lock_guard<std::mutex> hold(fLock);
        XMessage reply = ReplyHead(request.sequence);
        switch (request.opcode) {
            case kQueryExtension:
                return Finish(reply);  // not present
            case kChangeWindowAttributes:
                fSelected = true;
                return "";
            case kQueryPointer:
                reply.Bytes()[1] = 1;  // on this screen
                reply.SetLong(8, kFakeRoot);
                return Finish(reply);
            case kGetGeometry:
                reply.Bytes()[1] = 24;
                reply.SetLong(8, kFakeRoot);
                reply.SetWord(16, fSize.width);
                reply.SetWord(18, fSize.height);
                return Finish(reply);
            case kGetImage:
                return Image(request, reply);
            default:
                return "";
        }
    }

    int Images() {
        std::lock_guard<std::mutex> hold(fLock);
        return fImages;
    }

private:
    std::string Image(const XRequest& request, XMessage reply) {
        std::string sent;
        fImages++;
        for (const auto& [before, size] : fResizes) {
            if (before == fImages) {
                fSize = size;
                if (fSelected)
                    sent += Configure(request.sequence);
            }
        }
        int16_t x, y;
        uint16_t width, height;
        std::memcpy(&x, request.bytes.data() + 8, 2);
        std::memcpy(&y, request.bytes.data() + 10, 2);
        std::memcpy(&width, request.bytes.data() + 12, 2);
        std::memcpy(&height, request.bytes.data() + 14, 2);
        constexpr uint8_t kBadMatch = 8;
        if ((fRefuseFirst && fImages == 1) || x < 0 || y < 0 || x + width > fSize.width ||
            y + height > fSize.height)
            return sent + ErrorBytes(kBadMatch, request.sequence);
        reply.Bytes()[1] = 24;
        reply.SetLong(8, 0x21);
        for (size_t pixel = 0; pixel < size_t(width) * height; pixel++)
            reply.Long(0x00c87828);  // red 200, green 120, blue 40
        return sent + Finish(reply);
    }

    std::string Configure(uint16_t sequence) const {
        XMessage event;
        event.Byte(22);  // ConfigureNotify
        event.Byte(0);
        event.Word(sequence);
        event.Long(kFakeRoot);
        event.Long(kFakeRoot);
        event.Long(0);
        event.Word(0);
        event.Word(0);
        event.Word(fSize.width);
        event.Word(fSize.height);
        event.Word(0);
        event.Byte(0);
        event.Pad();
        event.Bytes().resize(32, '\0');
        return event.Bytes();
    }

    std::mutex fLock;
    Size fSize;
    Size fStart;
    std::vector<std::pair<int, Size>> fResizes;
    bool fRefuseFirst;
    int fImages = 0;
    bool fSelected = false;
};

FakeXDisplay ServeScreen(ResizingScreen& screen) {
    return FakeXDisplay(
        [&screen] { return screen.Setup(); },
        [&screen](const XRequest& request, bool* stop) { return screen.Answer(request, stop); });
}

// Small sizes: each fits one GetImage.
constexpr Size kStart = {160, 120}, kSmaller = {120, 90}, kSmallest = {80, 60};

struct ResizeCase {
    const char* name;
    std::vector<std::pair<int, Size>> resizes;
    bool refuseFirst;
    // The image's size, or none for the page.
    Size image;
    const char* operatorLine;
};

void PrintTo(const ResizeCase& c, std::ostream* os) {
    *os << c.name;
}

class SnapshotResizeTest : public testing::TestWithParam<ResizeCase> {};

// A GetImage refused for the screen's new size gets the image at that size; a second refusal
// in a row, or a BadMatch of a screen whose size did not change, the page at once.
TEST_P(SnapshotResizeTest, RetriesOnceAtTheNewSize) {
    const ResizeCase& c = GetParam();
    ResizingScreen screen(kStart, c.resizes, c.refuseFirst);
    FakeXDisplay display = ServeScreen(screen);
    const RunReport report = RunMeasured(ProgramRun({}, display.Display()));
    ASSERT_TRUE(ExitedCleanly(report));
    // Far within the capture's 10 s deadline: nothing here waits.
    EXPECT_LT(report.seconds, 5.0);
    if (c.image.width != 0) {
        EXPECT_TRUE(IsImageResponse(report.out, c.image.width, c.image.height));
        const DecodedJpeg image(report.out.substr(kImageHeader.size()));
        EXPECT_TRUE(Near(image.At(c.image.width / 2, c.image.height / 2), {200, 120, 40}, 8));
    } else {
        EXPECT_EQ(report.out, ExpectedErrorPage("can not get sccreen shot", std::strerror(EIO)));
    }
    EXPECT_EQ(report.err, c.operatorLine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotResizeTest,
    testing::Values(
        ResizeCase{"ShrunkOnce", {{1, kSmaller}}, false, kSmaller, ""},
        ResizeCase{"ShrunkTwice",
                   {{1, kSmaller}, {2, kSmallest}},
                   false,
                   {0, 0},
                   "glimmerpane: the screen changed its size twice during one capture, now "
                   "80 x 60\n"},
        ResizeCase{
            "RefusedAtTheSameSize", {}, true, {0, 0}, "glimmerpane: GetImage failed: BadMatch\n"},
        ResizeCase{"Grown", {{1, {200, 150}}}, false, kStart, ""}),
    [](const testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

constexpr int kPartTimeoutMs = 10000;

// A read refused for the screen's new size does not end the stream: the next part is of the
// new size and names it.
TEST(StreamResizeTest, FollowsASizeThatRefusedTheRead) {
    ResizingScreen screen(kStart, {{2, kSmaller}});
    FakeXDisplay display = ServeScreen(screen);
    StreamRun run(display.Display(), {});
    run.Header(kPartTimeoutMs);
    // The stream asks for no size: each part is the screen's.
    std::vector<std::string> sizes;
    for (int part = 0; part < 3; part++) {
        std::optional<StreamPart> next = run.NextPart(kPartTimeoutMs);
        ASSERT_TRUE(next) << "the stream ended after " << part << " parts";
        ASSERT_EQ(next->headers.at("content-type"), "image/jpeg") << next->body;
        const DecodedJpeg image(next->body);
        sizes.push_back(std::to_string(image.Width()) + "x" + std::to_string(image.Height()));
        EXPECT_EQ(next->headers.at("x-screen-size"), sizes.back());
    }
    EXPECT_EQ(sizes, (std::vector<std::string>{"160x120", "120x90", "120x90"}));
    EXPECT_GE(screen.Images(), 4) << "the refused read was not read again";
}

// Two refusals in a row end the stream as any failed read does: its last part is the page.
TEST(StreamResizeTest, EndsWhenTheSizeChangesAgainUnderTheNextRead) {
    ResizingScreen screen(kStart, {{2, kSmaller}, {3, kSmallest}});
    FakeXDisplay display = ServeScreen(screen);
    StreamRun run(display.Display(), {});
    run.Header(kPartTimeoutMs);
    std::optional<StreamPart> first = run.NextPart(kPartTimeoutMs);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->headers.at("x-screen-size"), "160x120");
    std::optional<StreamPart> last = run.NextPart(kPartTimeoutMs);
    // The first frame may go once more, for browsers, before the failure's part.
    if (last && last->headers.count("x-capture-time") != 0 &&
        last->headers.at("x-capture-time") == first->headers.at("x-capture-time"))
        last = run.NextPart(kPartTimeoutMs);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->headers.at("content-type"), "text/html");
    EXPECT_EQ(last->body, ExpectedErrorPage("can not get sccreen shot", std::strerror(EIO))
                              .substr(std::string("Status: 500 Internal Error\n"
                                                  "Content-Type: text/html\n\n")
                                          .size()));
    EXPECT_FALSE(run.NextPart(kPartTimeoutMs));
}

// Resizes a real server's screen to each size in turn, every 10 ms, with xrandr, until the
// object ends.
class ResizeLoop {
public:
    ResizeLoop(const std::string& display, const std::vector<XorgDummyServer::Size>& sizes)
        : fThread([this, display, sizes] {
              const std::vector<std::string> environment = WithTestCookie({"DISPLAY=" + display});
              for (size_t turn = 0; !fStopping; turn++) {
                  const XorgDummyServer::Size& size = sizes[turn % sizes.size()];
                  const std::string mode =
                      std::to_string(size.width) + "x" + std::to_string(size.height);
                  Outcome outcome;
                  try {
                      outcome = RunProgram("xrandr", {"-s", mode}, environment);
                  } catch (const std::runtime_error&) {
                      return;
                  }
                  if (outcome.status == 0)
                      fResizes++;
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~ResizeLoop() {
        fStopping = true;
        fThread.join();
    }
    int Resizes() const { return fResizes; }

private:
    std::atomic<bool> fStopping{false};
    std::atomic<int> fResizes{0};
    std::thread fThread;
};

const std::vector<XorgDummyServer::Size> kLoopSizes = {{800, 600}, {640, 480}};

bool IsLoopSize(int width, int height) {
    for (const auto& size : kLoopSizes)
        if (size.width == width && size.height == height)
            return true;
    return false;
}

// Snapshots and a stream while RandR resizes a real screen back and forth: every response is
// whole, every picture is of one of the screen's sizes, and only a second change in a row
// during one capture fails one, with its page.
TEST(RealResizeTest, SnapshotsAndAStreamFollowTheScreen) {
    std::string why;
    if (!XorgDummyServer::Available(&why))
        GTEST_SKIP() << why;
    XorgDummyServer server(kLoopSizes);
    ResizeLoop loop(server.Display(), kLoopSizes);

    constexpr int kSnapshots = 40;
    std::set<std::string> seen;
    int pages = 0;
    for (int i = 0; i < kSnapshots; i++) {
        const RunReport report = RunMeasured(ProgramRun({}, server.Display()));
        ASSERT_TRUE(ExitedCleanly(report));
        if (report.out.compare(0, kImageHeader.size(), kImageHeader) != 0) {
            EXPECT_EQ(report.out,
                      ExpectedErrorPage("can not get sccreen shot", std::strerror(EIO)));
            EXPECT_EQ(report.err.rfind("glimmerpane: the screen changed its size twice", 0), 0u)
                << report.err;
            pages++;
            continue;
        }
        const DecodedJpeg image(report.out.substr(kImageHeader.size()));
        EXPECT_TRUE(IsLoopSize(image.Width(), image.Height()))
            << image.Width() << " x " << image.Height();
        seen.insert(std::to_string(image.Width()) + "x" + std::to_string(image.Height()));
        EXPECT_EQ(report.err, "");
    }

    StreamRun stream(server.Display(), {});
    stream.Header(kPartTimeoutMs);
    constexpr double kStreamSeconds = 3;
    int parts = 0;
    std::set<std::string> streamed;
    while (stream.Seconds() < kStreamSeconds) {
        std::optional<StreamPart> part = stream.NextPart(kPartTimeoutMs);
        ASSERT_TRUE(part) << "the stream ended after " << parts << " parts";
        ASSERT_EQ(part->headers.at("content-type"), "image/jpeg") << part->body;
        const DecodedJpeg image(part->body);
        EXPECT_TRUE(IsLoopSize(image.Width(), image.Height()))
            << image.Width() << " x " << image.Height();
        streamed.insert(part->headers.at("x-screen-size"));
        parts++;
    }
    std::printf(
        "%d resizes: %d snapshots, %d pages, sizes seen %zu; %d parts streamed, sizes "
        "seen %zu\n",
        loop.Resizes(), kSnapshots, pages, seen.size(), parts, streamed.size());
    EXPECT_GT(loop.Resizes(), 10) << "xrandr did not resize the screen";
    EXPECT_EQ(streamed.size(), kLoopSizes.size()) << "the stream did not follow the size";
}

// A stream of regions across a change of shape: the first part after it is the whole picture,
// with the screen's new size, as the first part of all is.
TEST(RealResizeTest, RegionsGoWholeAtANewShape) {
    std::string why;
    if (!XorgDummyServer::Available(&why))
        GTEST_SKIP() << why;
    XorgDummyServer server(kLoopSizes);
    StreamRun stream(server.Display(), {"400", "300", "30", "regions"});
    stream.Header(kPartTimeoutMs);
    const std::vector<std::string> environment = WithTestCookie({"DISPLAY=" + server.Display()});
    // The first part, then one after each change.
    const std::vector<std::string> shapes = {"800x600", "640x480", "800x600"};
    for (size_t i = 0; i < shapes.size(); i++) {
        const std::string& size = shapes[i];
        SCOPED_TRACE(size);
        if (i > 0) {
            ASSERT_EQ(RunProgram("xrandr", {"-s", size}, environment).status, 0);
        }
        // Parts of the old shape may still be on their way: the first of the new one is whole.
        std::optional<StreamPart> part;
        do {
            part = stream.NextPart(kPartTimeoutMs);
            ASSERT_TRUE(part);
        } while (part->headers.at("x-screen-size") != size);
        EXPECT_EQ(part->headers.at("x-region"), "0,0,400,300");
        EXPECT_EQ(part->headers.at("x-regions-left"), "0");
        const DecodedJpeg image(part->body);
        EXPECT_EQ(image.Width(), 400);
        EXPECT_EQ(image.Height(), 300);
    }
}

}  // namespace
