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
#include "UnusedDisplay.h"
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
        // What the operator's line says after the name, when not the description.
        std::string why = "";
    };
    const std::vector<Case> cases = {
        // As under a web server, which clears the environment.
        {"wayland-0",
         {},
         "No such file or directory",
         "a relative name needs XDG_RUNTIME_DIR, which is not set; give the socket's absolute "
         "path"},
        {"wayland-0",
         {"XDG_RUNTIME_DIR=run/user/1000"},
         "No such file or directory",
         "a relative name needs an absolute XDG_RUNTIME_DIR, not \"run/user/1000\""},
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
        EXPECT_EQ(outcome.err, LogLine("can not connect to compositor " + c.display + ": " +
                                       (c.why.empty() ? c.description : c.why)));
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

// An X display that is not there gives its own page, and the operator's line says the
// compositor named first was passed over, for the snapshot and the stream alike.
TEST(FallbackToNoXTest, PassedOverCompositorIsNamed) {
    BareCompositor compositor(BareCompositor::Kind::kWithoutScreencopy);
    const std::string display = UnusedDisplay();
    for (const auto& [program, name] : std::vector<std::pair<const char*, std::string>>{
             {GLIMMERPANE_PROGRAM, "glimmerpane"},
             {GLIMMERPANE_STREAM_PROGRAM, "glimmerpane-stream"}}) {
        SCOPED_TRACE(name);
        Outcome outcome =
            RunOnWayland(compositor.Socket(), {"320"}, {"DISPLAY=" + display}, program);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, CapturePage("No such file or directory"));
        EXPECT_EQ(outcome.err, name + ": compositor " + compositor.Socket() +
                                   " was passed over, offering no screencopy: can not connect to X "
                                   "server " +
                                   display + ": No such file or directory\n");
    }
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

// A compositor's values are checked against what they describe: one that does not fit ends the
// capture with the capture page and the operator's line naming it, and nothing is read from
// outside the frame.
TEST(WaylandHostileTest, ValuesThatDoNotFitAreRefused) {
    struct Case {
        const char* name;
        BareScreencopy script;
        std::string refusal;
    };
    auto with = [](auto change) {
        BareScreencopy script;
        change(script);
        return script;
    };
    const std::vector<Case> cases = {
        {"transform 9", with([](BareScreencopy& s) { s.transform = 9; }),
         "gives output transform 9, which is none of 0-7"},
        {"transform 15", with([](BareScreencopy& s) { s.transform = 15; }),
         "gives output transform 15, which is none of 0-7"},
        {"transform -1", with([](BareScreencopy& s) { s.transform = -1; }),
         "gives output transform -1, which is none of 0-7"},
        {"empty mode", with([](BareScreencopy& s) { s.modeWidth = s.modeHeight = 0; }),
         "gives an output mode of 0 x 0, which no frame can hold"},
        {"mode past shared memory",
         with([](BareScreencopy& s) { s.modeWidth = s.modeHeight = 40000; }),
         "gives an output mode of 40000 x 40000, which no frame can hold"},
        {"offer wider than the mode", with([](BareScreencopy& s) { s.width = 1280; }),
         "offers a frame of 1280 x 480 for an output of 640 x 480"},
        {"offer turned", with([](BareScreencopy& s) { s.width = 480, s.height = 640; }),
         "offers a frame of 480 x 640 for an output of 640 x 480"},
        {"rows too short", with([](BareScreencopy& s) { s.stride = 640 * 4 - 4; }),
         "offers a frame of 640 x 480 with rows of 2556 bytes"},
        {"rows past shared memory", with([](BareScreencopy& s) { s.stride = 4473928; }),
         "offers a frame of 640 x 480 with rows of 4473928 bytes"},
        {"unknown flags", with([](BareScreencopy& s) { s.flags = 3; }),
         "sends frame flags 0x3, of which only 0x1 is known"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BareCompositor compositor(c.script);
        Outcome outcome = RunOnWayland(compositor.Socket(), {"320"});
        EXPECT_EQ(outcome.signal, 0);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, CapturePage("Protocol error"));
        EXPECT_EQ(outcome.err, LogLine("compositor " + compositor.Socket() + " " + c.refusal));
    }
}

// What fits is taken: the same compositor with true values gives its picture, turned and
// flipped as it says. Its buffer's upper half, as stored, is red, its lower half blue.
TEST(WaylandHostileTest, ValuesThatFitGiveTheFrame) {
    struct Case {
        const char* name;
        BareScreencopy script;
        int width, height;
        bool redOnTop;
    };
    auto with = [](auto change) {
        BareScreencopy script;
        script.lowerPixel = 0x002850c8;
        change(script);
        return script;
    };
    const std::vector<Case> cases = {
        {"plain", with([](BareScreencopy&) {}), 640, 480, true},
        {"turned", with([](BareScreencopy& s) { s.transform = 2; }), 640, 480, false},
        {"bottom rows first, padded",
         with([](BareScreencopy& s) { s.flags = 1, s.stride = 640 * 4 + 60; }), 640, 480, false},
        // Encoded where the compositor wrote it, rows and padding as they lie.
        {"padded", with([](BareScreencopy& s) { s.stride = 640 * 4 + 60; }), 640, 480, true},
        {"with alpha", with([](BareScreencopy& s) { s.format = 0; }), 640, 480, true},
    };
    const Rgb red = {200, 60, 40}, blue = {40, 80, 200};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BareCompositor compositor(c.script);
        Outcome outcome = RunOnWayland(compositor.Socket(), {});
        EXPECT_EQ(outcome.err, "");
        DecodedJpeg image = ImageIn(outcome);
        ASSERT_EQ(image.Width(), c.width);
        ASSERT_EQ(image.Height(), c.height);
        // Every part of it, away from the seam: rows read at another length than they lie
        // would bring in the padding's zeros, a stripe slanting across.
        int wrong = 0;
        for (int y = 0; y < c.height; y += 7) {
            if (y > c.height / 2 - 8 && y < c.height / 2 + 8)
                continue;
            const Rgb expected = (y < c.height / 2) == c.redOnTop ? red : blue;
            for (int x = 0; x < c.width; x += 5) {
                if (!Near(image.At(x, y), expected, kTolerance) && wrong++ < 3)
                    ADD_FAILURE() << "at " << x << ", " << y << ": " << Describe(image.At(x, y));
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
