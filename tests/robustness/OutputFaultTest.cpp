#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DisplayProxy.h"
#include "NoisePicture.h"
#include "RobustnessTest.h"
#include "SwayServer.h"

namespace {

using OutputFaultTest = RobustnessTest;

// /dev/full takes no byte. The page for the failed write goes the same way, so nothing is
// seen, but the run ends normally, and standard error holds one line for each failure: the
// write's, after the refused size's where there is one.
TEST_F(OutputFaultTest, StandardOutputOnAFullDevice) {
    StartServer(640, 480);
    const std::string writeLine =
        "glimmerpane: can not write the response: No space left on device\n";
    for (const auto& words :
         std::vector<std::vector<std::string>>{{}, {"8", "6", "debug"}, {"8", "8"}, {"0"}}) {
        SCOPED_TRACE(std::to_string(words.size()) + " words");
        ProgramRun run(words);
        run.output = Output::kDevFull;
        RunReport report = Launch(run);
        ASSERT_TRUE(ExitedCleanly(report));
        ASSERT_GE(report.err.size(), writeLine.size()) << report.err;
        EXPECT_EQ(report.err.substr(report.err.size() - writeLine.size()), writeLine);
        const std::string before = report.err.substr(0, report.err.size() - writeLine.size());
        if (words.size() == 1) {
            EXPECT_EQ(before.rfind("glimmerpane: ", 0), 0u) << report.err;
            EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 1) << report.err;
        } else {
            EXPECT_EQ(before, "");
        }
    }
}

// Standard output a file that reaches the process's file size limit mid-body: the write that
// would pass it fails with EFBIG instead of raising SIGXFSZ, so the run ends by itself with the
// bytes that fit and the operator's line, as for any failed write.
TEST_F(OutputFaultTest, FileAtItsSizeLimitEndsTheWriteNotTheRun) {
    StartServer(640, 480);
    char file[] = "/tmp/glimmerpane-limited-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    constexpr int kLimit = 1000;
    ProgramRun run({"640"});
    // The shell gives the program the file as its standard output; the program is its $0.
    run.wrapper = {PRLIMIT_PROGRAM, "--fsize=" + std::to_string(kLimit), "sh", "-c",
                   "exec \"$0\" \"$@\" >\"" + std::string(file) + "\""};
    RunReport report = Launch(run);
    std::ifstream in(file);
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    std::remove(file);
    ASSERT_TRUE(ExitedCleanly(report)) << report.err;
    EXPECT_EQ(written.size(), size_t(kLimit));
    EXPECT_EQ(written.rfind(kImageHeader, 0), 0u);
    const std::string line = "glimmerpane: can not write the response: File too large\n";
    ASSERT_GE(report.err.size(), line.size()) << report.err;
    EXPECT_EQ(report.err.substr(report.err.size() - line.size()), line);
}

#ifdef STRACE_PROGRAM
// However small the body, its write is tried and fails, the operator's line names why, and the
// page for the failed write follows, each of its writes failing in turn.
TEST_F(OutputFaultTest, FailedWriteOfASmallBodyIsFound) {
    StartServer(640, 480);
    char trace[] = "/tmp/glimmerpane-trace-XXXXXX";
    const int fd = mkstemp(trace);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const auto& words :
         std::vector<std::vector<std::string>>{{"8", "8"}, {"8", "8", "debug"}}) {
        SCOPED_TRACE(std::to_string(words.size()) + " words");
        ProgramRun run(words);
        run.output = Output::kDevFull;
#ifdef __SANITIZE_ADDRESS__
        // The leak checker does not run under a tracer.
        const char* options = std::getenv("ASAN_OPTIONS");
        run.environment = {"ASAN_OPTIONS=" + std::string(options ? options : "") +
                           (options ? ":" : "") + "detect_leaks=0"};
#endif
        run.wrapper = {STRACE_PROGRAM, "-s",          "64", "-e", "trace=write",
                       "-e",           "signal=none", "-o", trace};
        RunReport report = Launch(run);
        ASSERT_TRUE(ExitedCleanly(report));
        std::ifstream file(trace);
        const std::string writes((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
        const size_t body = writes.find("write(1, \"\\377\\330\\377");
        const size_t page = writes.find("write(1, \"Status: 500 Internal Error\\n");
        const size_t line = writes.find("write(1, \"write failed: No space left on device\\n\"");
        const size_t operatorLine =
            writes.find("write(2, \"glimmerpane: can not write the response: No space left");
        EXPECT_NE(body, std::string::npos) << writes;
        EXPECT_NE(page, std::string::npos) << writes;
        EXPECT_NE(line, std::string::npos) << writes;
        EXPECT_NE(operatorLine, std::string::npos) << writes;
        EXPECT_LT(body, page);
        EXPECT_LT(page, line);
        EXPECT_LT(operatorLine, page);
    }
    unlink(trace);
}
#endif

struct ClosedCase {
    std::vector<int> closed;
    std::vector<std::string> words;
    // What standard output must hold, when it is open.
    enum { kNothingToSee, kImage, kBitmapPage } expected;
    int width = 0, height = 0;
};

// A closed descriptor is the next one opened, and the X connection's socket is the first file
// the program opens: on descriptor 1 it would take the response. The program's connection runs
// through a proxy that keeps what the program sends; none of the response may be in it.
TEST_F(OutputFaultTest, ClosedStandardDescriptorsNeverCarryTheResponseToTheServer) {
    StartServer(640, 480);
    DisplayProxy proxy(Display(), DisplayProxy::Mode::kForward);
    const std::vector<ClosedCase> cases = {
        {{1}, {}, ClosedCase::kNothingToSee},
        {{1}, {"8", "6", "debug"}, ClosedCase::kNothingToSee},
        {{1}, {"0"}, ClosedCase::kNothingToSee},
        {{0, 1, 2}, {"320", "240"}, ClosedCase::kNothingToSee},
        {{0}, {}, ClosedCase::kImage, 640, 480},
        {{2}, {"0"}, ClosedCase::kBitmapPage},
        {{0, 2}, {"64", "48"}, ClosedCase::kImage, 64, 48},
    };
    for (const ClosedCase& c : cases) {
        std::string closed;
        for (int fd : c.closed) closed += " " + std::to_string(fd);
        SCOPED_TRACE("closed:" + closed + ", " + std::to_string(c.words.size()) + " words");
        ProgramRun run(c.words, proxy.Display());
        run.closed = c.closed;
        RunReport report = Launch(run);
        ASSERT_TRUE(ExitedCleanly(report));
        if (c.expected == ClosedCase::kImage) {
            EXPECT_TRUE(IsImageResponse(report.out, c.width, c.height));
        } else if (c.expected == ClosedCase::kBitmapPage) {
            EXPECT_TRUE(IsErrorPage(report.out, "can not create bbitmap"));
        }
    }
    EXPECT_EQ(proxy.Connections(), int(cases.size()));
    const std::string sent = proxy.ClientBytes();
    for (const std::string& part :
         {std::string("Status: "), std::string("Content-Type"), std::string("<html>"),
          std::string("can not"), std::string("\xFF\xD8\xFF")})
        EXPECT_EQ(sent.find(part), std::string::npos) << "the server was sent \"" << part << "\"";
}

// The same with /dev/null out of reach (an empty /dev, in a mount namespace of the run's own),
// so that no closed standard descriptor can be held: each socket and file the platform keeps
// open is moved above them, on X11 and on Wayland alike, and a run whose standard output is open
// still answers with the image.
TEST_F(OutputFaultTest, WithoutDevNullClosedStandardDescriptorsStillAnswer) {
    const std::vector<std::string> unshare =
        geteuid() == 0 ? std::vector<std::string>{UNSHARE_PROGRAM, "--mount"}
                       : std::vector<std::string>{UNSHARE_PROGRAM, "--map-root-user", "--mount"};
    std::vector<std::string> probe = unshare;
    probe.insert(probe.end(), {"/bin/sh", "-c", "mount -t tmpfs none /dev"});
    ProgramRun probeRun;
    probeRun.program = "/bin/sh";
    probeRun.wrapper = probe;
    if (RunMeasured(probeRun).status != 0)
        GTEST_SKIP() << "no mount namespace of its own for a run here";
    std::vector<std::string> wrapper = unshare;
    wrapper.insert(wrapper.end(),
                   {"/bin/sh", "-c", "mount -t tmpfs none /dev && exec \"$0\" \"$@\""});

    StartServer(640, 480);
    DisplayProxy proxy(Display(), DisplayProxy::Mode::kForward);
    std::unique_ptr<SwayServer> sway;
    try {
        sway = std::make_unique<SwayServer>(std::vector<std::string>{});
    } catch (const SwayUnavailable& unavailable) {
        std::printf("sway skipped: %s\n", unavailable.what());
    }
    const std::vector<std::vector<int>> answering = {{0}, {2}, {0, 2}};
    const std::vector<std::vector<int>> silent = {{1}, {0, 1, 2}};
    int x11Runs = 0;
    for (bool wayland : {false, true}) {
        if (wayland && sway == nullptr)
            continue;
        for (const auto* cases : {&answering, &silent}) {
            for (const std::vector<int>& closed : *cases) {
                std::string names;
                for (int fd : closed) names += " " + std::to_string(fd);
                SCOPED_TRACE(std::string(wayland ? "sway" : "X11") + ", closed:" + names);
                ProgramRun run({"64", "48"}, wayland ? std::string() : proxy.Display());
                if (wayland)
                    run.environment = {"WAYLAND_DISPLAY=" + sway->Socket()};
                else
                    x11Runs++;
                run.wrapper = wrapper;
                run.closed = closed;
                // No DISPLAY for the compositor's runs: RunMeasured leaves it unset.
                RunReport report = wayland ? RunMeasured(run) : Launch(run);
                ASSERT_TRUE(ExitedCleanly(report)) << report.err;
                if (cases == &answering)
                    EXPECT_TRUE(IsImageResponse(report.out, 64, 48)) << report.out.substr(0, 400);
                else
                    EXPECT_EQ(report.out, "");
            }
        }
    }
    EXPECT_EQ(proxy.Connections(), x11Runs);
    const std::string sent = proxy.ClientBytes();
    for (const std::string& part :
         {std::string("Status: "), std::string("Content-Type"), std::string("<html>"),
          std::string("glimmerpane:"), std::string("\xFF\xD8\xFF")})
        EXPECT_EQ(sent.find(part), std::string::npos) << "the server was sent \"" << part << "\"";
}

// The reader takes a little of the response and goes, with the response far from written:
// the run ends soon through the failed write, SIGPIPE held or ignored alike, and says why.
TEST_F(OutputFaultTest, ReaderThatClosesEarly) {
    StartServer(640, 480);
    struct Case {
        size_t readBeforeClose;
        bool pipeSignalIgnored;
    };
    for (const Case& c : {Case{0, false}, Case{100, false}, Case{0, true}, Case{100, true}}) {
        SCOPED_TRACE("closed after " + std::to_string(c.readBeforeClose) + " bytes, SIGPIPE " +
                     (c.pipeSignalIgnored ? "ignored" : "default"));
        ProgramRun run({"1280", "1024"});
        run.output = Output::kClosedByReader;
        run.readBeforeClose = c.readBeforeClose;
        run.pipeSignalIgnored = c.pipeSignalIgnored;
        RunReport report = Launch(run);
        ASSERT_FALSE(report.timedOut);
        std::printf("closed after %zu bytes, SIGPIPE %s: %.3f s\n", c.readBeforeClose,
                    c.pipeSignalIgnored ? "ignored" : "default", report.seconds);
        EXPECT_TRUE(ExitedCleanly(report));
        EXPECT_EQ(report.err, "glimmerpane: can not write the response: Broken pipe\n");
        if (c.readBeforeClose > 0) {
            EXPECT_EQ(report.out.compare(0, kImageHeader.size(), kImageHeader), 0);
        }
    }
}

// How long the programs wait for a reader that takes nothing.
constexpr double kStallSeconds = 30;

struct StalledCase {
    const char* name;
    bool stream;
    bool socket;
    bool nonBlocking;
    // Run where the process may queue no signal, so the writer has no timer.
    bool noTimer = false;
};

// The wrapper that runs a program where it may queue no signal.
const std::vector<std::string> kNoSignalQueue = {PRLIMIT_PROGRAM, "--sigpending=0"};

// A reader that keeps the output open and takes nothing: each program gives up once nothing
// went out for 30 s, within a second of it, exits 0 and says why, also where the writer has no
// timer; the description's flags are those the test gave it. The runs go at once, since each
// only waits.
TEST_F(OutputFaultTest, ReaderThatTakesNothingEndsTheRunAtTheBound) {
    StartServer(640, 480);
    {
        XClient client(Display());
        PaintNoise(client);
    }
    const std::vector<StalledCase> cases = {
        {"snapshot on a pipe", false, false, false},
        {"snapshot on a socket", false, true, false},
        {"snapshot on a non-blocking pipe", false, false, true},
        {"stream on a pipe", true, false, false},
        {"stream on a socket", true, true, false},
        {"stream on a non-blocking socket", true, true, true},
        {"snapshot on a pipe, no timer", false, false, false, true},
        {"stream on a socket, no timer", true, true, false, true},
    };
    std::vector<RunReport> reports(cases.size());
    std::vector<std::string> thrown(cases.size());
    std::vector<std::thread> runs;
    for (size_t i = 0; i < cases.size(); i++) {
        runs.emplace_back([&, i] {
            ProgramRun run(cases[i].stream ? std::vector<std::string>{"640", "480", "10"}
                                           : std::vector<std::string>{});
            if (cases[i].stream)
                run.program = GLIMMERPANE_STREAM_PROGRAM;
            run.output = Output::kNeverRead;
            run.socket = cases[i].socket;
            run.nonBlocking = cases[i].nonBlocking;
            run.smallBuffer = true;
            if (cases[i].noTimer)
                run.wrapper = kNoSignalQueue;
            try {
                reports[i] = Launch(run, kStallSeconds + 20);
            } catch (const std::exception& e) {
                thrown[i] = e.what();
            }
        });
    }
    for (std::thread& run : runs) run.join();
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(thrown[i], "");
        const RunReport& report = reports[i];
        std::printf("%s: ended after %.3f s\n", cases[i].name, report.seconds);
        ASSERT_TRUE(ExitedCleanly(report));
        EXPECT_GE(report.seconds, kStallSeconds);
        EXPECT_LT(report.seconds, kStallSeconds + 1);
        EXPECT_EQ(report.err, std::string(cases[i].stream ? "glimmerpane-stream" : "glimmerpane") +
                                  ": the client took nothing for 30 s; the response is cut\n");
        EXPECT_EQ(report.outFlags & O_NONBLOCK, cases[i].nonBlocking ? O_NONBLOCK : 0);
    }
}

// A description the parent left non-blocking, and a reader a second late: the program waits
// for it instead of taking EAGAIN for a failure, and the response is the very one a reader that
// keeps up gets, also where the writer has no timer. The flags stay as the test set them.
TEST_F(OutputFaultTest, NonBlockingOutputReadLateGetsTheWholeImage) {
    StartServer(640, 480);
    {
        XClient client(Display());
        PaintNoise(client);
    }
    const RunReport expected = Launch(ProgramRun());
    ASSERT_TRUE(ExitedCleanly(expected));
    ASSERT_TRUE(IsImageResponse(expected.out, 640, 480));
    const struct {
        const char* name;
        bool socket, nonBlocking, noTimer;
    } cases[] = {{"non-blocking pipe", false, true, false},
                 {"non-blocking socket", true, true, false},
                 {"blocking pipe, no timer", false, false, true},
                 {"non-blocking socket, no timer", true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run;
        run.socket = c.socket;
        run.nonBlocking = c.nonBlocking;
        run.smallBuffer = true;
        run.readAfterSeconds = 1;
        if (c.noTimer)
            run.wrapper = kNoSignalQueue;
        const RunReport report = Launch(run);
        ASSERT_TRUE(ExitedCleanly(report));
        EXPECT_GT(report.out.size(), 65536u);
        EXPECT_TRUE(report.out == expected.out)
            << report.out.size() << " bytes, not " << expected.out.size() << "; they start\n"
            << report.out.substr(0, 300);
        EXPECT_EQ(report.err, "");
        EXPECT_EQ(report.outFlags & O_NONBLOCK, c.nonBlocking ? O_NONBLOCK : 0);
    }
}

}  // namespace
