#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "BareCompositor.h"
#include "ErrorPage.h"
#include "ScreenTest.h"
#include "WaylandTest.h"

namespace {

// How long the program waits on a compositor, and what it may take on top to write the page.
constexpr auto kDeadline = std::chrono::seconds(10);
constexpr auto kSlack = std::chrono::seconds(1);

std::string CapturePage(const std::string& description) {
    return ExpectedErrorPage("can not get sccreen shot", description);
}

// The one line the operator reads in the web server's log.
std::string LogLine(const std::string& text) {
    return "glimmerpane: " + text + "\n";
}

using WaylandFailureTest = WaylandTest;

// A stopped compositor still takes the connection, and then never answers.
TEST_F(WaylandFailureTest, StoppedCompositorGivesTheDeadlinePage) {
    ShowQuadrants(320, 240);
    ASSERT_EQ(kill(Sway().Pid(), SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    Outcome outcome = Run({"160"});
    const auto took = std::chrono::steady_clock::now() - start;
    kill(Sway().Pid(), SIGCONT);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, CapturePage("Connection timed out"));
    EXPECT_EQ(outcome.err,
              LogLine("compositor " + Sway().Socket() + " did not answer within 10 s"));
    EXPECT_LE(took, kDeadline + kSlack);
    EXPECT_GE(took, kDeadline - kSlack);
    // The connection given up does no harm: the compositor serves the next one.
    QuadrantPicture(320, 240).ExpectShownIn(Capture({}), kTolerance);
}

// Ended, sway takes its socket away; killed, it leaves the socket behind with no one there.
TEST_F(WaylandFailureTest, GoneCompositorGivesTheCapturePage) {
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "ended");
        if (killed)
            RestartSway();
        ShowQuadrants(320, 240);
        const std::string socket = Sway().Socket();
        Sway().Stop(killed);
        Outcome outcome = RunOnWayland(socket, {"160"});
        EXPECT_EQ(outcome.status, 0);
        const std::string cause = killed ? "Connection refused" : "No such file or directory";
        EXPECT_EQ(outcome.out, CapturePage(cause));
        EXPECT_EQ(outcome.err, LogLine("can not connect to compositor " + socket + ": " + cause));
    }
}

// Names that reach no compositor, refused as connecting to them is.
TEST(WaylandNameTest, UnreachableNamesGiveTheCapturePage) {
    char directory[] = "/tmp/glimmerpane-names.XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string plainFile = std::string(directory) + "/wayland-0";
    ASSERT_EQ(close(creat(plainFile.c_str(), 0600)), 0);
    struct Case {
        std::string display;
        std::vector<std::string> more;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"wayland-0", {}, "No such file or directory"},  // relative, and no XDG_RUNTIME_DIR
        {"wayland-0", {"XDG_RUNTIME_DIR=" + std::string(directory)}, "Connection refused"},
        {plainFile, {}, "Connection refused"},
        {std::string(directory) + "/wayland-9", {}, "No such file or directory"},
        {"/" + std::string(200, 'x'), {}, "File name too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display.substr(0, 60));
        Outcome outcome = RunOnWayland(c.display, {}, c.more);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, CapturePage(c.description));
        EXPECT_EQ(outcome.err,
                  LogLine("can not connect to compositor " + c.display + ": " + c.description));
    }
    unlink(plainFile.c_str());
    rmdir(directory);
}

}  // namespace

namespace {

using FallbackTest = ScreenTest;

// GNOME and KDE give an ordinary client no screencopy: with an X display beside the
// compositor (their Xwayland) the capture is the X screen, without one the capture page.
TEST_F(FallbackTest, CompositorWithoutScreencopyLeavesTheScreenToX11) {
    BareCompositor compositor(BareCompositor::Kind::kWithoutScreencopy);
    Outcome alone = RunOnWayland(compositor.Socket(), {});
    EXPECT_EQ(alone.status, 0);
    EXPECT_EQ(alone.out, CapturePage("Operation not supported"));
    EXPECT_EQ(alone.err, LogLine("compositor " + compositor.Socket() +
                                 " offers no screencopy, and no X display is set"));

    StartWithQuadrants(320, 240);
    Outcome beside = RunOnWayland(compositor.Socket(), {}, {"DISPLAY=" + Display()});
    ASSERT_EQ(beside.status, 0);
    ASSERT_EQ(beside.out.compare(0, kImageHeader.size(), kImageHeader), 0)
        << beside.out.substr(0, 300);
    // The compositor's refusal is no failure when the X display takes over.
    EXPECT_EQ(beside.err, "");
    QuadrantPicture(320, 240).ExpectShownIn(DecodedJpeg(beside.out.substr(kImageHeader.size())),
                                            kTolerance);
}

// libwayland leaves a protocol error on the display; the process goes on to its page.
TEST(WaylandProtocolErrorTest, ProtocolErrorGivesTheCapturePage) {
    BareCompositor compositor(BareCompositor::Kind::kProtocolError);
    Outcome outcome = RunOnWayland(compositor.Socket(), {"320"});
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, CapturePage("Protocol error"));
    // libwayland's own complaint stays out of it: one line, from the program.
    EXPECT_EQ(outcome.err, LogLine("compositor " + compositor.Socket() +
                                   " ended the connection with protocol error 0 on wl_output"));
}

}  // namespace
