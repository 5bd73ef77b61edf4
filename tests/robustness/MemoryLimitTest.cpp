#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RobustnessTest.h"

namespace {

using MemoryLimitTest = RobustnessTest;

// The step whose page out is, when a step ran out of memory; empty otherwise.
std::string OutOfMemoryStep(const std::string& out) {
    for (const char* step :
         {"can not get sccreen shot", "can not create bbitmap", "can not create bview",
          "can not create bbitmapstream", "can not get default roster", "translate failed"}) {
        if (out == ExpectedErrorPage(step, std::strerror(ENOMEM)))
            return step;
    }
    return "";
}

// The address space capped from 16 to 256 MiB: each run answers with the image or with the
// page of the step that found no memory, naming it, and exits 0; none aborts. Before, a thread
// of the redraw that met the cap ended the process with std::bad_alloc.
TEST_F(MemoryLimitTest, EveryCapGivesTheImageOrThePageOfTheStep) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "an address-space cap does not work under AddressSanitizer";
#endif
    StartServer(1920, 1080);
    struct Size {
        std::vector<std::string> words;
        int width, height;
    };
    const std::vector<Size> sizes = {{{}, 1920, 1080},
                                     {{"640"}, 640, 480},
                                     {{"3000", "2000"}, 3000, 2000},
                                     {{"3840", "2160"}, 3840, 2160}};
    std::printf("%-4s | %-24s | %-24s | %-24s | %-24s\n", "MiB", "full size", "640", "3000 2000",
                "3840 2160");
    for (int mib = 16; mib <= 256; mib += 8) {
        std::printf("%-4d", mib);
        for (const Size& size : sizes) {
            SCOPED_TRACE(std::to_string(mib) + " MiB, " + std::to_string(size.width) + " x " +
                         std::to_string(size.height));
            ProgramRun run(size.words);
            run.wrapper = {PRLIMIT_PROGRAM, "--as=" + std::to_string(mib << 20)};
            const RunReport report = Launch(run);
            ASSERT_TRUE(ExitedCleanly(report));
            std::string outcome = "image";
            if (!IsImageResponse(report.out, size.width, size.height)) {
                outcome = OutOfMemoryStep(report.out);
                EXPECT_NE(outcome, "") << report.out.substr(0, 400);
                EXPECT_EQ(report.err.rfind("glimmerpane: ", 0), 0u) << report.err;
            }
            std::printf(" | %-24s", outcome.c_str());
            if (mib == 256) {
                EXPECT_EQ(outcome, "image");
            }
        }
        std::printf("\n");
    }
}

}  // namespace
