#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ErrorPage.h"
#include "ScreenTest.h"
#include "TestCookie.h"
#include "UnusedDisplay.h"

namespace {

// The page names the cause in errno's words, and one line on standard error names it for the
// operator.
void ExpectPage(const Outcome& outcome, const std::string& message, int error,
                const std::string& line) {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, ExpectedErrorPage(message, std::strerror(error)));
    EXPECT_EQ(outcome.err, "glimmerpane: " + line + "\n");
}

// The capture comes first, so even a size no bitmap can have gets this page.
TEST(NoDisplayTest, PageForAnUnreachableDisplay) {
    const std::string display = UnusedDisplay();
    for (const auto& words : std::vector<std::vector<std::string>>{
             {}, {"320"}, {"320", "240"}, {"320", "240", "debug"}, {"0"}}) {
        SCOPED_TRACE("DISPLAY=" + display + " with " + std::to_string(words.size()) + " words");
        ExpectPage(RunOnDisplay(display, words), "can not get sccreen shot", ENOENT,
                   "can not connect to X server " + display + ": No such file or directory");
    }
    ExpectPage(RunOnDisplay("nonsense", {}), "can not get sccreen shot", EINVAL,
               "\"nonsense\" is not an X display name");
}

using MissingScreenTest = ScreenTest;

// The server is there but has no such screen.
TEST_F(MissingScreenTest, PageForAScreenTheServerHasNot) {
    StartServer(64, 48);
    ExpectPage(RunOnDisplay(Display() + ".1", {}), "can not get sccreen shot", ENODEV,
               "X server " + Display() + ".1 has no screen 1");
}

// An 8-bit screen has no colours in its pixels, only indexes into a colour map.
TEST_F(MissingScreenTest, PageForAScreenWithoutTrueColour) {
    StartServer(64, 48, 8);
    ExpectPage(Run({}), "can not get sccreen shot", ENOTSUP,
               "X server " + Display() +
                   " has a 8-bit PseudoColor screen of 8 bits a pixel, which can not be read");
}

using CookieTest = ScreenTest;

// A test's server lets in only holders of the tests' cookie, kept where only this user reads
// it: the program without it, given no authority file or one that lacks it, is refused as any
// other client on the machine would be.
TEST_F(CookieTest, ServerRefusesAClientWithoutTheCookie) {
    StartServer(64, 48);
    for (const std::string authority : {"XAUTHORITY=", "XAUTHORITY=/dev/null"}) {
        SCOPED_TRACE(authority);
        const Outcome outcome = RunOnDisplay(Display(), {}, {authority});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out,
                  ExpectedErrorPage("can not get sccreen shot", std::strerror(EACCES)));
        EXPECT_EQ(outcome.err, "glimmerpane: X server " + Display() +
                                   " refused the connection: Authorization required, but no "
                                   "authorization protocol specified\n");
    }
    const DecodedJpeg image = Capture({});
    EXPECT_EQ(image.Width(), 64);

    const std::string file = TestCookieFile();
    struct stat fileInfo, folderInfo;
    ASSERT_EQ(stat(file.c_str(), &fileInfo), 0);
    ASSERT_EQ(stat(file.substr(0, file.rfind('/')).c_str(), &folderInfo), 0);
    EXPECT_EQ(fileInfo.st_mode & 07777, 0600u);
    EXPECT_EQ(folderInfo.st_mode & 07777, 0700u);
    EXPECT_EQ(fileInfo.st_uid, geteuid());
    EXPECT_EQ(folderInfo.st_uid, geteuid());
}

}  // namespace
