#include "ScreenTest.h"

#include <cstdlib>
#include <stdexcept>

#include "ErrorPage.h"
#include "QuadrantPicture.h"
#include "RootCursor.h"
#include "TestCookie.h"
#include "XClient.h"

void ScreenTest::StartServer(int width, int height, int depth,
                             const std::vector<std::string>& options) {
    fServer = std::make_unique<XvfbServer>(width, height, depth, options);
    XClient client(fServer->Display());
    HideRootCursor(client);
}

void ScreenTest::StartWithQuadrants(int width, int height, int depth,
                                    const std::vector<std::string>& options) {
    StartServer(width, height, depth, options);
    XClient client(Display());
    QuadrantPicture(width, height).Paint(client);
}

Outcome ScreenTest::Run(const std::vector<std::string>& words) const {
    return RunOnDisplay(Display(), words);
}

DecodedJpeg ScreenTest::Capture(const std::vector<std::string>& words) const {
    return ImageIn(Run(words));
}

DecodedJpeg ImageIn(const Outcome& outcome) {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    if (outcome.out.compare(0, kImageHeader.size(), kImageHeader) != 0)
        throw std::runtime_error("no image header; the program wrote:\n" +
                                 outcome.out.substr(0, 400));
    return DecodedJpeg(outcome.out.substr(kImageHeader.size()));
}

Outcome RunOnDisplay(const std::string& display, const std::vector<std::string>& words,
                     const std::vector<std::string>& more) {
    std::vector<std::string> environment{"DISPLAY=" + display};
    environment.insert(environment.end(), more.begin(), more.end());
    // A sanitized build's settings reach the program too.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    return RunProgram(GLIMMERPANE_PROGRAM, words, WithTestCookie(environment));
}

testing::AssertionResult IsErrorPage(const std::string& out, const std::string& message) {
    const std::string end = "\n</body></html>\n";
    std::string page = ExpectedErrorPage(message, "");
    std::string start = page.substr(0, page.size() - end.size());
    bool framed = out.size() > start.size() + end.size() &&
                  out.compare(0, start.size(), start) == 0 &&
                  out.compare(out.size() - end.size(), end.size(), end) == 0;
    if (framed && out.find('\n', start.size()) == out.size() - end.size())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "not the page for \"" << message << "\":\n"
                                       << out.substr(0, 400);
}
