#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DisplayProxy.h"
#include "RobustnessTest.h"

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

}  // namespace
