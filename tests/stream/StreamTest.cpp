#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DecodedJpeg.h"
#include "Descriptor.h"
#include "ErrorPage.h"
#include "FrameSourceProcess.h"
#include "NoisePicture.h"
#include "RootCanvas.h"
#include "StreamRun.h"
#include "UnusedDisplay.h"
#include "XClient.h"
#include "XvfbServer.h"

namespace {

constexpr int kWidth = 1280, kHeight = 800;
// Bounds that only stop a hang; a first part comes within a few milliseconds.
constexpr int kPartTimeoutMs = 10000;
// What "the next change" may take at most to come out: far less than the keep-alive.
constexpr double kChangeSeconds = 1.0;

const std::string kHeaderBlock =
    "Status: 200 OK\r\n"
    "Content-Type: multipart/x-mixed-replace;boundary=glimmerpane-frame\r\n"
    "Cache-Control: no-store\r\n"
    "\r\n";

void Paint(const std::string& display, Rgb colour) {
    XClient client(display);
    RootCanvas canvas(client);
    canvas.Fill(0, 0, canvas.Width(), canvas.Height(), colour);
    canvas.Show();
    client.Sync();
}

// The screen in one flat colour, each of whose channels tells it apart from the others used.
const Rgb kStill = {40, 120, 200};
const Rgb kChanged = {220, 60, 30};

StreamPart FirstPart(StreamRun& run) {
    EXPECT_EQ(run.Header(kPartTimeoutMs), kHeaderBlock);
    std::optional<StreamPart> part = run.NextPart(kPartTimeoutMs);
    if (!part)
        throw std::runtime_error("the stream ended before its first part");
    return *part;
}

// The next part with another capture time than previous: a frame a still screen repeats once,
// a frame's time after it, for browsers, is passed over.
StreamPart NextNew(StreamRun& run, const StreamPart& previous) {
    for (;;) {
        std::optional<StreamPart> part = run.NextPart(kPartTimeoutMs);
        if (!part)
            throw std::runtime_error("the stream ended");
        if (part->headers.count("x-capture-time") == 0 ||
            part->headers.at("x-capture-time") != previous.headers.at("x-capture-time"))
            return *part;
    }
}

// A picture's colour a third of the way in, away from the cursor, which starts at the centre.
Rgb ColourOf(const std::string& jpeg) {
    DecodedJpeg image(jpeg);
    return image.At(image.Width() / 3, image.Height() / 3);
}

struct SizeCase {
    const char* name;
    std::vector<std::string> words;
    int width, height;
};

class StreamSizeTest : public testing::TestWithParam<SizeCase> {};

// Every part is a JPEG of the size asked for, typed, measured and naming the screen's size.
TEST_P(StreamSizeTest, PartsAreJpegsOfTheAskedSize) {
    const SizeCase& c = GetParam();
    XvfbServer screen(kWidth, kHeight, 24);
    Paint(screen.Display(), kStill);
    StreamRun run(screen.Display(), c.words);
    const StreamPart part = FirstPart(run);
    EXPECT_EQ(part.headers.at("content-type"), "image/jpeg");
    EXPECT_EQ(part.headers.at("x-screen-size"), "1280x800");
    DecodedJpeg image(part.body);
    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Height(), c.height);
    EXPECT_TRUE(Near(image.At(c.width / 3, c.height / 3), kStill, 6))
        << Describe(image.At(c.width / 3, c.height / 3));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StreamSizeTest,
    testing::Values(SizeCase{"NoWords", {}, kWidth, kHeight}, SizeCase{"Width", {"640"}, 640, 480},
                    SizeCase{"WidthHeight", {"640", "400"}, 640, 400},
                    SizeCase{"TheScreensOwnSize", {"1280", "800", "30"}, kWidth, kHeight},
                    SizeCase{"Enlarged", {"1600", "900", "5"}, 1600, 900}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// A failure before the first part is the snapshot's 500 page, byte for byte, and nothing else.
TEST(StreamTest, FailureBeforeTheFirstPartGetsTheErrorPage) {
    XvfbServer screen(640, 480, 24);
    const struct {
        std::string display;
        std::vector<std::string> words;
        const char* message;
        int error;
    } cases[] = {{screen.Display(), {"0", "0", "10"}, "can not create bbitmap", EINVAL},
                 {UnusedDisplay(), {"320", "240", "10"}, "can not get sccreen shot", ENOENT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        StreamRun run(c.display, c.words);
        EXPECT_EQ(run.Rest(kPartTimeoutMs), ExpectedErrorPage(c.message, std::strerror(c.error)));
        std::optional<StreamEnd> end = run.Wait(kPartTimeoutMs);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->status, 0);
    }
}

// Repaints the whole screen in turn with two colours 50 times a second, faster than any rate
// asked here, from a thread of its own, until the object ends.
class BusyScreen {
public:
    explicit BusyScreen(const std::string& display)
        : fThread([this, display] {
              XClient client(display);
              RootCanvas canvas(client);
              for (int i = 0; !fStop; i++) {
                  canvas.Fill(0, 0, canvas.Width(), canvas.Height(), i % 2 ? kStill : kChanged);
                  canvas.Show();
                  client.Sync();
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~BusyScreen() {
        fStop = true;
        fThread.join();
    }

private:
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

// A screen that never stops changing gets frames at the rate asked, and never faster.
TEST(StreamTest, NeverFasterThanAsked) {
    XvfbServer screen(640, 480, 24);
    BusyScreen busy(screen.Display());
    StreamRun run(screen.Display(), {"320", "240", "5"});
    StreamPart part = FirstPart(run);
    std::vector<double> times = {part.seconds};
    while (run.Seconds() < times.front() + 3) {
        part = NextNew(run, part);
        times.push_back(part.seconds);
    }
    // Frames start a fifth of a second apart; when each is written varies with its work, so
    // any five gaps together span at least about a second.
    for (size_t i = 5; i < times.size(); i++)
        EXPECT_GE(times[i] - times[i - 5], 0.85) << "parts " << i - 5 << " to " << i;
    EXPECT_LE(times.size(), 17u);
    EXPECT_GE(times.size(), 8u);
}

// A still screen gets its first frame, that frame once more a frame's time later (for
// browsers), and then only that frame again, about every 3 s, each with its own capture time.
TEST(StreamTest, StillScreenGetsOnlyTheKeepAlive) {
    XvfbServer screen(640, 480, 24);
    Paint(screen.Display(), kStill);
    StreamRun run(screen.Display(), {"320", "240", "30"});
    const StreamPart first = FirstPart(run);
    const StreamPart again = *run.NextPart(kPartTimeoutMs);
    EXPECT_EQ(again.headers.at("x-capture-time"), first.headers.at("x-capture-time"));
    EXPECT_TRUE(again.body == first.body);
    EXPECT_LT(again.seconds - first.seconds, 0.5);
    double last = first.seconds;
    int repeats = 0;
    StreamPart previous = again;
    while (run.Seconds() < first.seconds + 7) {
        const StreamPart part = *run.NextPart(kPartTimeoutMs);
        EXPECT_NE(part.headers.at("x-capture-time"), previous.headers.at("x-capture-time"))
            << "a keep-alive repeated";
        previous = part;
        EXPECT_GE(part.seconds - last, 2.0) << "repeat " << repeats;
        EXPECT_LE(part.seconds - last, 4.0) << "repeat " << repeats;
        EXPECT_TRUE(part.body == first.body) << "repeat " << repeats << " is another picture";
        last = part.seconds;
        repeats++;
    }
    EXPECT_GE(repeats, 2);
    EXPECT_LE(repeats, 3);
}

// A change on a still screen, of its pixels or of the cursor's place, comes out at once.
TEST(StreamTest, NewFrameAfterTheScreenChanges) {
    XvfbServer screen(640, 480, 24);
    Paint(screen.Display(), kStill);
    StreamRun run(screen.Display(), {"320", "240", "10"});
    const StreamPart first = FirstPart(run);
    EXPECT_TRUE(Near(ColourOf(first.body), kStill, 6));

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double changed = run.Seconds();
    Paint(screen.Display(), kChanged);
    const StreamPart next = NextNew(run, first);
    EXPECT_LT(next.seconds - changed, kChangeSeconds);
    EXPECT_TRUE(Near(ColourOf(next.body), kChanged, 6)) << Describe(ColourOf(next.body));
}

TEST(StreamTest, NewFrameAfterTheCursorMoves) {
    XvfbServer screen(640, 480, 24);
    Paint(screen.Display(), kStill);
    StreamRun run(screen.Display(), {"640", "480", "10"});
    const StreamPart first = FirstPart(run);

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double moved = run.Seconds();
    {
        XClient client(screen.Display());
        xcb_warp_pointer(client.Connection(), XCB_NONE, client.Root(), 0, 0, 0, 0, 100, 100);
        client.Sync();
    }
    const StreamPart next = NextNew(run, first);
    EXPECT_LT(next.seconds - moved, kChangeSeconds);
    EXPECT_TRUE(next.body != first.body) << "the same picture again";
}

// A field of /proc/PID/status in its own unit: VmRSS in KiB, Threads.
long StatusField(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return std::stol(line.substr(name.size() + 1));
    }
    throw std::runtime_error("no " + name + " in the process's status");
}

// Frame after frame on a screen that never rests, the display's frame source and the run that
// copies its frames hold the memory they had after their first frames, and no frame starts a
// thread: the redraw's and the encoder's threads are kept from the first frame on. The same for
// a stream of regions, whose run reads its source on its one thread too.
TEST(StreamTest, NoGrowthFrameAfterFrame) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer holds freed memory back on purpose";
#endif
    for (const bool regions : {false, true}) {
        SCOPED_TRACE(regions ? "regions" : "whole frames");
        XvfbServer screen(1280, 800, 24);
        BusyScreen busy(screen.Display());
        std::vector<std::string> words = {"1280", "800", "30"};
        if (regions)
            words.push_back("regions");
        StreamRun run(screen.Display(), words);
        FirstPart(run);
        const pid_t processes[] = {SourceOf(screen.Display()), run.Pid()};
        long first[2], fewest[2], most[2], settled[2] = {0, 0};
        for (int i = 0; i < 2; i++)
            first[i] = fewest[i] = most[i] = StatusField(processes[i], "Threads");
        int frames = 0;
        while (run.Seconds() < 8) {
            run.NextPart(kPartTimeoutMs);
            frames++;
            for (int i = 0; i < 2; i++) {
                const long threads = StatusField(processes[i], "Threads");
                fewest[i] = std::min(fewest[i], threads);
                most[i] = std::max(most[i], threads);
                if (settled[i] == 0 && run.Seconds() >= 2)
                    settled[i] = StatusField(processes[i], "VmRSS");
            }
        }
        EXPECT_GE(frames, 60);
        // The source's own thread, the sender's, the one that holds the X connection to its
        // deadlines, and the kept ones, the same at every part; the run's one thread.
        EXPECT_GE(first[0], 3);
        EXPECT_EQ(first[1], 1);
        for (int i = 0; i < 2; i++) {
            SCOPED_TRACE(i == 0 ? "the source" : "the run");
            const long last = StatusField(processes[i], "VmRSS");
            EXPECT_LE(last - settled[i], 512) << "KiB more after " << frames << " frames";
            EXPECT_EQ(fewest[i], first[i]);
            EXPECT_EQ(most[i], first[i]);
            std::cout << (i == 0 ? "source: " : "run: ") << "VmRSS " << settled[i]
                      << " KiB after 2 s, " << last << " KiB after " << frames << " frames; "
                      << first[i] << " threads at every part\n";
        }
    }
}

// A client that has gone is noticed at the next write: the program ends, by itself and well.
TEST(StreamTest, EndsWhenTheClientHasGone) {
    XvfbServer screen(640, 480, 24);
    Paint(screen.Display(), kStill);
    StreamRun run(screen.Display(), {"320", "240", "10"});
    FirstPart(run);
    run.CloseOutput();
    std::optional<StreamEnd> end = run.Wait(6000);
    ASSERT_TRUE(end) << "still running after the keep-alive's write";
    EXPECT_EQ(end->status, 0);
    EXPECT_EQ(end->signal, 0);
}

// A display that goes away ends the stream with its error page as the last part.
TEST(StreamTest, LastPartWhenTheDisplayIsGone) {
    auto screen = std::make_unique<XvfbServer>(640, 480, 24);
    Paint(screen->Display(), kStill);
    StreamRun run(screen->Display(), {"320", "240", "10"});
    const StreamPart first = FirstPart(run);
    screen.reset();
    const StreamPart last = NextNew(run, first);
    EXPECT_EQ(last.headers.at("content-type"), "text/html");
    // The connection closed under a request: EPIPE, as the snapshot's page would name it.
    EXPECT_EQ(last.body, ExpectedErrorHtml("can not get sccreen shot", std::strerror(EPIPE)));
    EXPECT_FALSE(run.NextPart(kPartTimeoutMs)) << "a part after the last";
    EXPECT_EQ(run.Rest(kPartTimeoutMs), "--glimmerpane-frame--\r\n");
    std::optional<StreamEnd> end = run.Wait(kPartTimeoutMs);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 0);
}

// A display that stops answering (a stopped server) ends the stream once a round trip has gone
// unanswered for the capture's 10 s, however long the wait it came in: the operator's line
// says so, and the last part is the timed-out page.
TEST(StreamTest, LastPartWhenTheDisplayStopsAnswering) {
    XvfbServer screen(640, 480, 24);
    Paint(screen.Display(), kStill);
    const std::string errors =
        testing::TempDir() + "glimmerpane-stream-errors." + std::to_string(getpid());
    StreamRun run(screen.Display(), {"320", "240", "10"}, {}, errors);
    FirstPart(run);
    // Into the wait for a change, well before the keep-alive.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    screen.Freeze();
    const double frozenAt = run.Seconds();
    std::optional<StreamPart> last = run.NextPart(30000);
    // The keep-alive may have gone out just before the freeze.
    if (last && last->headers.at("content-type") == "image/jpeg")
        last = run.NextPart(30000);
    ASSERT_TRUE(last);
    const double seconds = run.Seconds() - frozenAt;
    screen.Thaw();
    EXPECT_EQ(last->body, ExpectedErrorHtml("can not get sccreen shot", std::strerror(ETIMEDOUT)));
    EXPECT_GE(seconds, 9.9);
    ASSERT_TRUE(run.Wait(kPartTimeoutMs));
    std::ifstream in(errors);
    const std::string logged((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    std::remove(errors.c_str());
    EXPECT_EQ(logged,
              "glimmerpane-stream: X server " + screen.Display() + " did not answer within 10 s\n");
}

// A client that takes a part more slowly than the 30 s the program waits for one that takes
// nothing, but never stops taking, gets it whole; once the display has gone, the last part and
// the body's closing delimiter follow it.
TEST(StreamTest, SlowReaderGetsWholePartsAndTheEnd) {
    auto screen = std::make_unique<XvfbServer>(kWidth, kHeight, 24);
    {
        XClient client(screen->Display());
        PaintNoise(client);
    }
    StreamRun run(screen->Display(), {"1280", "800", "10"});
    // About 27 KB a second, in reads of 4 KB: the part of about 900 KB takes over 30 s.
    run.ReadSlowly(4096, 150);
    EXPECT_EQ(run.Header(kPartTimeoutMs), kHeaderBlock);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    screen.reset();
    const std::optional<StreamPart> part = run.NextPart(120000);
    ASSERT_TRUE(part);
    std::printf("a part of %zu bytes took %.1f s to read\n", part->body.size(), part->seconds);
    ASSERT_GT(part->seconds, 32.0) << "the part was read too fast to show anything";
    EXPECT_EQ(part->headers.at("content-type"), "image/jpeg");
    DecodedJpeg image(part->body);
    EXPECT_EQ(image.Width(), kWidth);
    EXPECT_EQ(image.Height(), kHeight);
    const std::optional<StreamPart> last = run.NextPart(30000);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->headers.at("content-type"), "text/html");
    EXPECT_FALSE(run.NextPart(30000)) << "a part after the last";
    EXPECT_EQ(run.Rest(30000), "--glimmerpane-frame--\r\n");
    std::optional<StreamEnd> end = run.Wait(kPartTimeoutMs);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 0);
}

// Standard output's description is the parent's too: the program leaves its flags as they
// were, and a non-blocking one read a second late still gets its parts whole.
TEST(StreamTest, OutputFlagsStayAsTheParentLeftThem) {
    XvfbServer screen(640, 480, 24);
    {
        XClient client(screen.Display());
        PaintNoise(client);
    }
    for (bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        StreamRun run(screen.Display(), {"640", "480", "10"}, {}, {}, nonBlocking);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const StreamPart part = FirstPart(run);
        EXPECT_GT(part.body.size(), 65536u);
        DecodedJpeg image(part.body);
        EXPECT_EQ(image.Width(), 640);
        EXPECT_EQ(image.Height(), 480);
        EXPECT_EQ(run.OutputFlags() & O_NONBLOCK, nonBlocking ? O_NONBLOCK : 0);
    }
}

// memcheck's verdict on a stream from its first frame to its last part, in the viewer and in
// the frame source it forked: no invalid access, no block lost, no descriptor of the program's
// left open. The child between them ends at once, with the viewer's descriptors as they were.
TEST(StreamTest, MemcheckFindsNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "memcheck does not run over AddressSanitizer";
#endif
    char folder[] = "/tmp/glimmerpane-memcheck.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string logs = folder;
    auto screen = std::make_unique<XvfbServer>(640, 480, 24);
    Paint(screen->Display(), kStill);
    pid_t viewer = 0;
    {
        StreamRun run(StreamEnvironment{WithTestCookie(
                          {"DISPLAY=" + screen->Display(), "XDG_RUNTIME_DIR=" + logs})},
                      {"320", "240", "10"},
                      {"/usr/bin/valgrind", "--leak-check=full",
                       "--show-leak-kinds=definite,indirect,possible",
                       "--errors-for-leak-kinds=definite,indirect,possible", "--error-exitcode=99",
                       "--track-fds=yes", "--log-file=" + logs + "/log.%p"});
        viewer = run.Pid();
        FirstPart(run);
        Paint(screen->Display(), kChanged);
        EXPECT_TRUE(Near(ColourOf(run.NextPart(30000)->body), kChanged, 6));
        screen.reset();
        // The changed frame may go once more, for browsers, before the failure's part.
        std::optional<StreamPart> last = run.NextPart(30000);
        for (int repeats = 0;
             last && repeats < 3 && last->headers.at("content-type") == "image/jpeg"; repeats++)
            last = run.NextPart(30000);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->headers.at("content-type"), "text/html");
        std::optional<StreamEnd> end = run.Wait(30000);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->status, 0);
    }
    const std::string viewerLog = "log." + std::to_string(viewer);
    std::string viewerReport;
    // The viewer, the child that starts the source and the source; the source's report comes
    // once it has ended, a moment after its viewer.
    std::vector<std::string> reports;
    for (int i = 0; i < 200; i++) {
        reports.clear();
        bool complete = true;
        for (const auto& entry : std::filesystem::directory_iterator(logs)) {
            if (entry.path().filename().string().rfind("log.", 0) != 0)
                continue;
            std::ifstream in(entry.path());
            reports.emplace_back((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
            if (entry.path().filename() == viewerLog)
                viewerReport = reports.back();
            complete = complete && reports.back().find("ERROR SUMMARY") != std::string::npos;
        }
        if (complete && reports.size() == 3)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::filesystem::remove_all(logs);
    ASSERT_EQ(reports.size(), 3u);
    int closedAll = 0;
    for (const std::string& report : reports) {
        EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
        if (report.find("FILE DESCRIPTORS: 3 open (3 std) at exit.") != std::string::npos)
            closedAll++;
    }
    // The viewer: beyond the standard three, only memcheck's own log.
    EXPECT_NE(viewerReport.find("FILE DESCRIPTORS: 4 open (3 std) at exit."), std::string::npos)
        << viewerReport;
    // The source: the standard three, its own.
    EXPECT_EQ(closedAll, 1);
}

// An authority file that is a FIFO, which no one writes, holds up neither the stream's connect
// nor its first part.
TEST(StreamTest, FifoAsTheCookieFileDoesNotHoldTheStream) {
    // Lets in every client (-ac): the stream goes on without a cookie.
    XvfbServer screen(640, 480, 24, {"-ac"});
    struct Fifo {
        char folder[32] = "/tmp/glimmerpane-stream-XXXXXX";
        std::string path;
        Fifo() {
            if (mkdtemp(folder) == nullptr)
                throw std::runtime_error("mkdtemp failed");
            path = std::string(folder) + "/fifo";
            if (mkfifo(path.c_str(), 0600) != 0)
                throw std::runtime_error("mkfifo failed");
        }
        ~Fifo() {
            unlink(path.c_str());
            rmdir(folder);
        }
    } fifo;
    StreamRun run(screen.Display(), {"320", "240", "10"},
                  {"/usr/bin/env", "XAUTHORITY=" + fifo.path});
    const StreamPart part = FirstPart(run);
    EXPECT_EQ(part.headers.at("content-type"), "image/jpeg");
    EXPECT_LT(part.seconds, 11);
}

}  // namespace
