#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DecodedJpeg.h"
#include "HugePagePool.h"
#include "RobustnessTest.h"
#include "SwayServer.h"

namespace {

// The capture's deadline, and what a run may take on top to write its page.
constexpr double kDeadlineSeconds = 10;
constexpr double kSlackSeconds = 1;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kHugePage = size_t(2) << 20;

std::string CapturePage(const std::string& cause) {
    return ExpectedErrorPage("can not get sccreen shot", cause);
}

// The width and height of the JPEG of a whole image response; 0 x 0 when it is none.
std::pair<int, int> ImageSize(const std::string& out) {
    if (out.compare(0, kImageHeader.size(), kImageHeader) != 0)
        return {0, 0};
    try {
        DecodedJpeg image(out.substr(kImageHeader.size()));
        return {image.Width(), image.Height()};
    } catch (const std::exception&) {
        return {0, 0};
    }
}

enum class Screen {
    kStrips,     // an Xvfb without MIT-SHM
    kX11,        // an Xvfb with it, and no huge pages added
    kHugePages,  // the same with enough huge pages reserved for a frame: the shared way
    kSway,       // a headless sway
};

class LimitTest : public RobustnessTest {
protected:
    // The compositor, started the first time a case needs it; null, with the reason, when
    // sway can not run here.
    SwayServer* Sway(std::string* reason) {
        if (fSway == nullptr && fSwayReason.empty()) {
            try {
                fSway = std::make_unique<SwayServer>(std::vector<std::string>{});
            } catch (const SwayUnavailable& unavailable) {
                fSwayReason = unavailable.what();
            }
        }
        *reason = fSwayReason;
        return fSway.get();
    }

    RunReport RunOnSway(const SwayServer& sway, const std::vector<std::string>& wrapper,
                        const std::vector<std::string>& environment = {}) {
        ProgramRun run;
        run.wrapper = wrapper;
        run.environment = {"WAYLAND_DISPLAY=" + sway.Socket()};
        run.environment.insert(run.environment.end(), environment.begin(), environment.end());
        // No DISPLAY: RunMeasured leaves it unset.
        return RunMeasured(run);
    }

private:
    std::unique_ptr<SwayServer> fSway;
    std::string fSwayReason;
};

// The program under a file size limit below a frame, and under limits on open descriptors from
// the least the loader starts it with up (at 3, with 0 to 2 open, the loader can open no
// library, libc's included, and ends any dynamically linked program with 127): every run ends by
// itself with exit 0, no signal, within the deadline and a second, with a whole response: the
// image, or the capture page naming the limit that refused it. Before, a memory file grown past the
// file size limit (MIT-SHM's in huge pages, made even with none reserved, and the compositor's)
// ended the run with SIGXFSZ before its first byte.
TEST_F(LimitTest, EveryLimitGivesTheImageOrThePageNamingIt) {
    StartServer(kWidth, kHeight);
    XvfbServer strips(kWidth, kHeight, 24, {"-extension", "MIT-SHM"});
    // The file a frame in huge pages is: 4 of them, one byte more than this limit.
    const size_t hugeFrame = (size_t(kWidth) * kHeight * 4 + kHugePage - 1) / kHugePage;
    const std::string belowHugeFrame = "--fsize=" + std::to_string(hugeFrame * kHugePage - 1);
    struct Case {
        Screen screen;
        std::string limit;
        // The page may answer instead of the image, naming this; "" when only the image may.
        std::string cause;
        // The image may answer.
        bool image;
    };
    const std::vector<Case> cases = {
        {Screen::kStrips, belowHugeFrame, "", true},
        {Screen::kStrips, "--fsize=1", "", true},
        {Screen::kX11, belowHugeFrame, "", true},
        {Screen::kHugePages, belowHugeFrame, "", true},
        {Screen::kHugePages, "--fsize=1", "", true},
        {Screen::kSway, "--fsize=1048576", "File too large", false},
        {Screen::kSway, "--fsize=1", "File too large", false},
        {Screen::kX11, "--nofile=4", "Too many open files", true},
        {Screen::kX11, "--nofile=5", "Too many open files", true},
        {Screen::kX11, "--nofile=6", "Too many open files", true},
        {Screen::kX11, "--nofile=8", "", true},
        {Screen::kHugePages, "--nofile=4", "Too many open files", true},
        {Screen::kHugePages, "--nofile=5", "Too many open files", true},
        {Screen::kSway, "--nofile=4", "Too many open files", true},
        {Screen::kSway, "--nofile=5", "Too many open files", true},
        {Screen::kSway, "--nofile=6", "Too many open files", true},
        {Screen::kSway, "--nofile=8", "", true},
    };
    const char* names[] = {"Xvfb, strips", "Xvfb", "Xvfb, huge pages", "sway"};
    std::printf("%-35s | %-7s | %s\n", "screen, limit", "seconds", "answer");
    for (const Case& c : cases) {
        const std::string name = std::string(names[int(c.screen)]) + ", " + c.limit;
        SCOPED_TRACE(name);
#ifdef __SANITIZE_ADDRESS__
        // The sanitizers' runtime checks memory through a pipe of its own, and takes memory it
        // can not check for a fault.
        if (c.limit.rfind("--nofile=", 0) == 0) {
            std::printf("%-35s | skipped: the sanitizers need descriptors of their own\n",
                        name.c_str());
            continue;
        }
#endif
        const std::vector<std::string> wrapper = {PRLIMIT_PROGRAM, c.limit};
        std::unique_ptr<HugePagePool> pool;
        RunReport report;
        std::pair<int, int> size = {kWidth, kHeight};
        if (c.screen == Screen::kSway) {
            std::string reason;
            SwayServer* sway = Sway(&reason);
            if (sway == nullptr) {
                std::printf("%-35s | skipped: %s\n", name.c_str(), reason.c_str());
                continue;
            }
            // Whatever size sway gives its output, unlimited first.
            const RunReport plain = RunOnSway(*sway, {});
            ASSERT_TRUE(ExitedCleanly(plain));
            size = ImageSize(plain.out);
            ASSERT_GT(size.first, 0) << plain.out.substr(0, 400);
            report = RunOnSway(*sway, wrapper);
        } else {
            if (c.screen == Screen::kHugePages) {
                pool = std::make_unique<HugePagePool>(long(hugeFrame));
                if (!pool->Reserved()) {
                    std::printf("%-35s | skipped: only root can reserve huge pages\n",
                                name.c_str());
                    continue;
                }
            }
            ProgramRun run;
            run.wrapper = wrapper;
            if (c.screen == Screen::kStrips)
                run.display = strips.Display();
            report = Launch(run);
        }
        ASSERT_TRUE(ExitedCleanly(report));
        EXPECT_LE(report.seconds, kDeadlineSeconds + kSlackSeconds);
        std::string answer;
        if (ImageSize(report.out) == size) {
            answer = "image";
            EXPECT_TRUE(c.image) << "the image, where only the page may answer";
        } else {
            answer = "page";
            EXPECT_NE(c.cause, "") << report.out.substr(0, 400);
            EXPECT_EQ(report.out, CapturePage(c.cause));
            EXPECT_EQ(report.err.rfind("glimmerpane: ", 0), 0u) << report.err;
        }
        std::printf("%-35s | %7.3f | %s\n", name.c_str(), report.seconds, answer.c_str());
    }
}

// A library by libwayland-client's name that the loader refuses, and one it loads that lacks
// the functions: the capture page names which, and the operator's line the loader's words.
TEST_F(LimitTest, AnUnusableWaylandLibraryGivesTheCapturePage) {
    char directory[] = "/tmp/glimmerpane-library.XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string notElf = std::string(directory) + "/libwayland-client.so.0";
    std::ofstream(notElf) << "not a library\n";
    struct Case {
        std::string libraryPath;
        std::string cause;
        std::string line;
    };
    const std::vector<Case> cases = {
        {directory, std::strerror(ELIBACC),
         "glimmerpane: can not load the Wayland client library: " + notElf},
        {GLIMMERPANE_HOLLOW_LIBRARY_DIR, std::strerror(ENOSYS),
         "glimmerpane: can not use the Wayland client library: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.libraryPath);
        ProgramRun run;
        run.environment = {"WAYLAND_DISPLAY=" + std::string(directory) + "/no-compositor",
                           "LD_LIBRARY_PATH=" + c.libraryPath};
        const RunReport report = RunMeasured(run);
        ASSERT_TRUE(ExitedCleanly(report));
        EXPECT_EQ(report.out, CapturePage(c.cause));
        EXPECT_EQ(report.err.rfind(c.line, 0), 0u) << report.err;
        EXPECT_EQ(report.err.find('\n'), report.err.size() - 1) << report.err;
    }
    unlink(notElf.c_str());
    rmdir(directory);
}

// An X11 run loads no Wayland library, nor libffi under it; a run for a Wayland display loads
// libwayland-client itself. What the loader reports it loaded, over the whole run.
TEST_F(LimitTest, OnlyAWaylandRunLoadsTheWaylandLibrary) {
    StartServer(640, 480);
    ProgramRun x11;
    x11.environment = {"LD_DEBUG=files"};
    const RunReport onX11 = Launch(x11);
    ASSERT_TRUE(ExitedCleanly(onX11));
    EXPECT_TRUE(IsImageResponse(onX11.out, 640, 480));
    EXPECT_NE(onX11.err.find("file=libc.so.6 [0];  needed by " GLIMMERPANE_PROGRAM),
              std::string::npos)
        << onX11.err.substr(0, 2000);
    EXPECT_EQ(onX11.err.find("libwayland"), std::string::npos) << onX11.err.substr(0, 4000);
    EXPECT_EQ(onX11.err.find("libffi"), std::string::npos) << onX11.err.substr(0, 4000);

    ProgramRun wayland;
    wayland.environment = {"WAYLAND_DISPLAY=/nonexistent/wayland-0", "LD_DEBUG=files"};
    const RunReport onWayland = RunMeasured(wayland);
    ASSERT_TRUE(ExitedCleanly(onWayland));
    // The loader's lines at exit follow the page, which makes standard error a copy of standard
    // output.
    const std::string page = CapturePage("No such file or directory");
    const std::string head = page.substr(0, page.rfind("</body>"));
    EXPECT_EQ(onWayland.out.substr(0, head.size()), head);
    // Under the sanitizers their runtime's dlopen is the caller the loader names.
    EXPECT_NE(onWayland.err.find("file=libwayland-client.so.0 [0];  dynamically loaded by "),
              std::string::npos)
        << onWayland.err.substr(0, 4000);
}

}  // namespace
