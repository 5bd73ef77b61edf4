#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RobustnessTest.h"

namespace {

using MemcheckTest = RobustnessTest;

// memcheck's verdict on a whole run: no invalid access, no block lost (what the program keeps
// on purpose stays reachable), and no descriptor left open but the three standard ones.
TEST_F(MemcheckTest, FindsNothingInAWholeRun) {
    StartServer(640, 480);
    struct Case {
        std::vector<std::string> words;
        bool image;
    };
    for (const Case& c : {Case{{"320", "240"}, true}, Case{{"0"}, false}}) {
        SCOPED_TRACE(std::to_string(c.words.size()) + " words");
        ProgramRun run(c.words);
        run.wrapper = {VALGRIND_PROGRAM,
                       "--leak-check=full",
                       "--show-leak-kinds=definite,indirect,possible",
                       "--errors-for-leak-kinds=definite,indirect,possible",
                       "--error-exitcode=99",
                       "--track-fds=yes"};
        RunReport report = Launch(run);
        EXPECT_TRUE(ExitedCleanly(report));
        if (c.image) {
            EXPECT_TRUE(IsImageResponse(report.out, 320, 240));
        } else {
            EXPECT_TRUE(IsErrorPage(report.out, "can not create bbitmap"));
        }
        EXPECT_NE(report.err.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report.err;
        EXPECT_NE(report.err.find("FILE DESCRIPTORS: 3 open (3 std) at exit."), std::string::npos)
            << report.err;
    }
}

}  // namespace
