// The stream's screen read through one MIT-SHM segment kept attached: frames equal to snapshots
// of the same screen, one segment in the server for the whole stream and a new one at a new
// size, strips where the server has no MIT-SHM or refuses the segment, and a refusal of an
// answer that does not fit the image asked for.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DecodedJpeg.h"
#include "ErrorPage.h"
#include "FakeXServer.h"
#include "FrameSourceProcess.h"
#include "NoisePicture.h"
#include "ProgramRun.h"
#include "RootCanvas.h"
#include "StreamRun.h"
#include "TestCookie.h"
#include "XClient.h"
#include "XorgDummyServer.h"
#include "XvfbServer.h"

namespace {

constexpr int kPartTimeoutMs = 10000;

// A mapping of the capture's memory file in a process: its inode and length.
struct Segment {
    unsigned long inode;
    unsigned long bytes;
};

std::vector<Segment> SegmentsOf(pid_t pid) {
    std::vector<Segment> found;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/memfd:frame") == std::string::npos)
            continue;
        unsigned long start, end, inode;
        std::string permissions, offset, device;
        char dash;
        std::istringstream fields(line);
        fields >> std::hex >> start >> dash >> end >> permissions >> offset >> device >> std::dec >>
            inode;
        found.push_back({inode, end - start});
    }
    return found;
}

// The X server's process, as the kernel tells it of a client's socket.
pid_t ServerPid(const std::string& display) {
    XClient client(display);
    ucred peer = {};
    socklen_t length = sizeof peer;
    if (getsockopt(xcb_get_file_descriptor(client.Connection()), SOL_SOCKET, SO_PEERCRED, &peer,
                   &length) != 0)
        throw std::runtime_error("no peer for " + display);
    return peer.pid;
}

// Moves everything the root shows one pixel to the left: a change of every pixel.
void Shift(const std::string& display) {
    XClient client(display);
    xcb_connection_t* c = client.Connection();
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
    xcb_create_gc(c, gc, client.Root(), XCB_GC_SUBWINDOW_MODE, values);
    xcb_copy_area(c, client.Root(), client.Root(), gc, 1, 0, 0, 0,
                  uint16_t(client.Screen()->width_in_pixels - 1),
                  client.Screen()->height_in_pixels);
    xcb_free_gc(c, gc);
    client.Sync();
}

std::string Snapshot(const std::string& display) {
    const RunReport report = RunMeasured(ProgramRun({}, display));
    if (report.out.compare(0, kImageHeader.size(), kImageHeader) != 0)
        throw std::runtime_error("no snapshot: " + report.out);
    return report.out.substr(kImageHeader.size());
}

// The next part that shows another picture than `before`: keep-alives of it are passed over.
StreamPart NextNewPart(StreamRun& run, const std::string& before) {
    for (int part = 0; part < 8; part++) {
        std::optional<StreamPart> next = run.NextPart(kPartTimeoutMs);
        if (!next)
            throw std::runtime_error("the stream ended");
        if (next->body != before)
            return *next;
    }
    throw std::runtime_error("no new picture in 8 parts");
}

struct ServerCase {
    const char* name;
    int depth;
    std::vector<std::string> options;
    size_t segments;
};

void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.name;
}

// Noise where the pixels are 32-bit; blocks of many colours where they are not.
void Paint(const std::string& display, int depth) {
    XClient client(display);
    if (depth != 16) {
        PaintNoise(client);
        return;
    }
    RootCanvas canvas(client);
    for (int y = 0; y < canvas.Height(); y += 20)
        for (int x = 0; x < canvas.Width(); x += 20)
            canvas.Fill(x, y, 20, 20,
                        {uint8_t(x * 7 + y), uint8_t(y * 5 + x / 3), uint8_t((x ^ y) * 3)});
    canvas.Show();
    client.Sync();
}

class StreamSegmentTest : public testing::TestWithParam<ServerCase> {};

// Each frame of the stream is the snapshot of the same screen, byte for byte (one encoder, the
// same pixels and cursor), frame after frame, 16-bit pixels converted as the strips convert
// them; the server holds one segment of the stream's for the whole stream, the same the stream
// maps, or none where it has no MIT-SHM.
TEST_P(StreamSegmentTest, FramesAreSnapshotsOfTheSameScreen) {
    const ServerCase& c = GetParam();
    XvfbServer screen(800, 600, c.depth, c.options);
    Paint(screen.Display(), c.depth);
    StreamRun run(screen.Display(), {});
    run.Header(kPartTimeoutMs);
    std::string last;
    std::vector<Segment> first;
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0)
            Shift(screen.Display());
        const StreamPart part = NextNewPart(run, last);
        ASSERT_EQ(part.headers.at("content-type"), "image/jpeg");
        EXPECT_TRUE(part.body == Snapshot(screen.Display())) << "the stream's frame is another";
        last = part.body;

        const std::vector<Segment> server = SegmentsOf(screen.Pid());
        // The stream's frame source reads the screen for it.
        const std::vector<Segment> stream = SegmentsOf(SourceOf(screen.Display()));
        ASSERT_EQ(server.size(), c.segments);
        ASSERT_EQ(stream.size(), c.segments);
        if (c.segments == 0)
            continue;
        EXPECT_EQ(server[0].inode, stream[0].inode);
        EXPECT_GE(server[0].bytes, 800ul * 600 * (c.depth == 16 ? 2 : 4));
        if (round == 0)
            first = server;
        EXPECT_EQ(server[0].inode, first[0].inode) << "the segment was made again";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, StreamSegmentTest,
    testing::Values(ServerCase{"SharedMemory", 24, {}, 1},
                    ServerCase{"SixteenBitPixels", 16, {}, 1},
                    ServerCase{"NoSharedMemory", 24, {"-extension", "MIT-SHM"}, 0}),
    [](const testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

// A field of /proc/PID/status in KiB.
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::stol(line.substr(6));
    throw std::runtime_error("no VmRSS");
}

// Frame after frame of a screen that never rests, the stream holds what it held after its first
// frames, and one segment. Under AddressSanitizer freed memory is given back at once rather than
// held in its quarantine, which would otherwise grow by every frame's allocations.
TEST(StreamSegmentMemoryTest, NoGrowthFrameAfterFrame) {
    XvfbServer screen(640, 480, 24);
    {
        XClient client(screen.Display());
        PaintNoise(client);
    }
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        while (!stop) {
            Shift(screen.Display());
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    StreamEnvironment environment{WithTestCookie({"DISPLAY=" + screen.Display()})};
    std::string sanitizer = "ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    if (const char* options = std::getenv("ASAN_OPTIONS"))
        sanitizer += std::string(":") + options;
    environment.variables.push_back(sanitizer);
    StreamRun run(environment, {"640", "480", "60"});
    run.Header(kPartTimeoutMs);
    constexpr int kSettle = 30, kFrames = 300;
    long settled = 0;
    for (int part = 0; part < kSettle + kFrames; part++) {
        ASSERT_TRUE(run.NextPart(kPartTimeoutMs)) << "the stream ended after " << part;
        if (part + 1 == kSettle)
            settled = ResidentKiB(SourceOf(screen.Display()));
    }
    // The frame source, which reads the screen and encodes, and holds the frames.
    const pid_t source = SourceOf(screen.Display());
    const long last = ResidentKiB(source);
    const size_t segments = SegmentsOf(source).size();
    stop = true;
    changer.join();
    EXPECT_LE(last - settled, 1024) << settled << " KiB after " << kSettle << " frames, " << last
                                    << " after " << kFrames << " more";
    EXPECT_EQ(segments, 1u);
}

// xrandr -s MODE on the display, as the tests' client.
bool SetMode(const std::string& display, int width, int height) {
    std::vector<std::string> environment = WithTestCookie({"DISPLAY=" + display});
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string mode = std::to_string(width) + "x" + std::to_string(height);
    std::vector<char*> argv = {const_cast<char*>("xrandr"), const_cast<char*>("-s"), mode.data(),
                               nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "xrandr", nullptr, nullptr, argv.data(), envp.data()) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// RandR gives a real screen a new size under the stream: the old segment goes, one of the new
// size takes its place, and the frames keep coming at the new size.
TEST(StreamSegmentResizeTest, RemadeAtTheNewSize) {
    std::string why;
    if (!XorgDummyServer::Available(&why))
        GTEST_SKIP() << why;
    XorgDummyServer server({{800, 600}, {640, 480}});
    const pid_t serverPid = ServerPid(server.Display());
    StreamRun run(server.Display(), {});
    run.Header(kPartTimeoutMs);
    std::optional<StreamPart> part = run.NextPart(kPartTimeoutMs);
    ASSERT_TRUE(part);
    ASSERT_EQ(part->headers.at("x-screen-size"), "800x600");
    const std::vector<Segment> before = SegmentsOf(serverPid);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_GE(before[0].bytes, 800ul * 600 * 4);

    ASSERT_TRUE(SetMode(server.Display(), 640, 480));
    // The next change is the resize; the keep-alive may come before it.
    for (int parts = 0; part->headers.at("x-screen-size") != "640x480"; parts++) {
        ASSERT_LT(parts, 4) << "no part at the new size";
        part = run.NextPart(kPartTimeoutMs);
        ASSERT_TRUE(part);
    }
    for (int frame = 0; frame < 3; frame++) {
        ASSERT_EQ(part->headers.at("content-type"), "image/jpeg");
        const DecodedJpeg image(part->body);
        EXPECT_EQ(image.Width(), 640);
        EXPECT_EQ(image.Height(), 480);
        EXPECT_EQ(part->headers.at("x-screen-size"), "640x480");
        // A frame that has changed is read again.
        XClient client(server.Display());
        xcb_warp_pointer(client.Connection(), XCB_NONE, client.Root(), 0, 0, 0, 0,
                         int16_t(100 + 50 * frame), 100);
        client.Sync();
        part = run.NextPart(kPartTimeoutMs);
        ASSERT_TRUE(part);
    }
    const std::vector<Segment> after = SegmentsOf(serverPid);
    ASSERT_EQ(after.size(), 1u) << "the segment of the old size is still attached";
    EXPECT_NE(after[0].inode, before[0].inode);
    EXPECT_GE(after[0].bytes, 640ul * 480 * 4);
    EXPECT_LT(after[0].bytes, before[0].bytes);
}

// A server of MIT-SHM 1.2 alone among the extensions, whose ShmGetImage answers as the case
// says (it can not write into the segment, whose descriptor it drops), and whose GetImage gives
// one colour.
struct SharedReply {
    const char* name;
    uint8_t depth;
    uint32_t visual;
    // The bytes the answer says it wrote, from the image's own.
    int32_t extraBytes;
    // The attach is refused: the strips follow.
    bool refuseAttach;
    // BadMatch, for a screen whose size has not changed.
    bool badMatch;
};

constexpr uint8_t kShmOpcode = 130, kShmFirstError = 140;
constexpr uint16_t kWidth = 64, kHeight = 48;

std::string Answer(const SharedReply& c, const XRequest& request) {
    XMessage reply = ReplyHead(request.sequence);
    switch (request.opcode) {
        case kQueryExtension: {
            uint16_t length = 0;
            std::memcpy(&length, request.bytes.data() + 4, 2);
            if (request.bytes.compare(8, length, "MIT-SHM") == 0) {
                reply.Bytes()[8] = 1;
                reply.Bytes()[9] = char(kShmOpcode);
                reply.Bytes()[11] = char(kShmFirstError);
            }
            return Finish(reply);
        }
        case kQueryPointer:
            reply.Bytes()[1] = 1;
            reply.SetLong(8, kFakeRoot);
            return Finish(reply);
        case kGetGeometry:
            reply.Bytes()[1] = 24;
            reply.SetLong(8, kFakeRoot);
            reply.SetWord(16, kWidth);
            reply.SetWord(18, kHeight);
            return Finish(reply);
        case kGetImage:
            reply.Bytes()[1] = 24;
            reply.SetLong(8, 0x21);
            for (int pixel = 0; pixel < kWidth * kHeight; pixel++) reply.Long(0x00c87828);
            return Finish(reply);
        case kShmOpcode:
            break;
        default:
            return "";
    }
    constexpr uint8_t kBadAccess = 10, kBadMatch = 8;
    switch (request.minor) {
        case 0:  // QueryVersion
            reply.Bytes()[1] = 1;
            reply.SetWord(8, 1);
            reply.SetWord(10, 2);
            return Finish(reply);
        case 6:  // AttachFd
            return c.refuseAttach ? ErrorBytes(kBadAccess, request.sequence) : "";
        case 4:  // GetImage
            if (c.refuseAttach)
                return ErrorBytes(kShmFirstError, request.sequence);  // BadShmSeg
            if (c.badMatch)
                return ErrorBytes(kBadMatch, request.sequence);
            reply.Bytes()[1] = char(c.depth);
            reply.SetLong(8, c.visual);
            reply.SetLong(12, uint32_t(kWidth * kHeight * 4 + c.extraBytes));
            return Finish(reply);
        default:
            return "";
    }
}

void PrintTo(const SharedReply& c, std::ostream* os) {
    *os << c.name;
}

class SharedReplyTest : public testing::TestWithParam<SharedReply> {};

// An answer that does not describe the image asked for is refused, with its line, before any
// pixel of the segment is taken, and so is a BadMatch of a screen whose size stands; a refused
// attach sends the stream to strips.
TEST_P(SharedReplyTest, StreamTakesOnlyAnImageThatFits) {
    const SharedReply& c = GetParam();
    FakeXDisplay display(
        [] {
            FakeSetup setup;
            setup.width = kWidth;
            setup.height = kHeight;
            return SetupBytes(setup);
        },
        [&c](const XRequest& request, bool*) { return Answer(c, request); });
    if (c.refuseAttach) {
        StreamRun run(display.Display(), {});
        run.Header(kPartTimeoutMs);
        const std::optional<StreamPart> part = run.NextPart(kPartTimeoutMs);
        ASSERT_TRUE(part);
        ASSERT_EQ(part->headers.at("content-type"), "image/jpeg") << part->body;
        const DecodedJpeg image(part->body);
        EXPECT_TRUE(Near(image.At(kWidth / 2, kHeight / 2), {200, 120, 40}, 8));
        return;
    }
    ProgramRun stream({}, display.Display());
    stream.program = GLIMMERPANE_STREAM_PROGRAM;
    const RunReport report = RunMeasured(stream);
    ASSERT_TRUE(report.status == 0 && report.signal == 0);
    if (c.badMatch) {
        EXPECT_EQ(report.out, ExpectedErrorPage("can not get sccreen shot", std::strerror(EIO)));
        EXPECT_EQ(report.err, "glimmerpane-stream: ShmGetImage failed: BadMatch\n");
        return;
    }
    EXPECT_EQ(report.out, ExpectedErrorPage("can not get sccreen shot", std::strerror(EPROTO)));
    char line[160];
    std::snprintf(line, sizeof line,
                  "glimmerpane-stream: ShmGetImage gave %d bytes of depth %d, visual 0x%x, for "
                  "%d of depth 24, visual 0x21\n",
                  kWidth * kHeight * 4 + c.extraBytes, c.depth, c.visual, kWidth * kHeight * 4);
    EXPECT_EQ(report.err, line);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SharedReplyTest,
    testing::Values(SharedReply{"OtherDepth", 16, 0x21, 0, false, false},
                    SharedReply{"OtherVisual", 24, 0x22, 0, false, false},
                    SharedReply{"FewerBytes", 24, 0x21, -4, false, false},
                    SharedReply{"MoreBytes", 24, 0x21, 4, false, false},
                    SharedReply{"AttachRefused", 24, 0x21, 0, true, false},
                    SharedReply{"BadMatchAtTheSameSize", 24, 0x21, 0, false, true}),
    [](const testing::TestParamInfo<SharedReply>& info) { return std::string(info.param.name); });

}  // namespace
