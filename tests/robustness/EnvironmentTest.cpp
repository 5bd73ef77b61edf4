#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Process.h"
#include "RobustnessTest.h"
#include "TestCookie.h"

namespace {

using EnvironmentTest = RobustnessTest;

// Whatever the web server's environment holds, the picture is encoded the same: TurboJPEG's
// variables (which made each band's tables its own, and arithmetic or progressive scans that
// could not be joined) are read by nothing, and the encoder's choice of SIMD code changes no
// byte.
TEST_F(EnvironmentTest, NoVariableChangesTheImage) {
    // Gradients and text: each band's own Huffman tables would differ.
    StartServer(1920, 1080);
    ASSERT_EQ(
        RunProgram(GLIMMERPANE_DEMO_SCREEN, {}, WithTestCookie({"DISPLAY=" + Display()})).status,
        0);
    const RunReport plain = Launch(ProgramRun({"1920", "1080"}));
    ASSERT_TRUE(ExitedCleanly(plain));
    ASSERT_TRUE(IsImageResponse(plain.out, 1920, 1080));
    const std::vector<std::vector<std::string>> environments = {
        {"TJ_OPTIMIZE=1"},
        {"TJ_ARITHMETIC=1"},
        {"TJ_PROGRESSIVE=1"},
        {"TJ_RESTART=1"},
        {"TJ_OPTIMIZE=1", "TJ_ARITHMETIC=1", "TJ_PROGRESSIVE=1", "TJ_RESTART=5B"},
        {"JSIMD_FORCENONE=1"},
        {"JSIMD_FORCESSE2=1"},
        {"JSIMD_FORCEAVX2=1"},
    };
    for (const auto& environment : environments) {
        SCOPED_TRACE(environment.front());
        ProgramRun run({"1920", "1080"});
        run.environment = environment;
        const RunReport report = Launch(run);
        ASSERT_TRUE(ExitedCleanly(report));
        EXPECT_TRUE(report.out == plain.out);
    }
}

}  // namespace
