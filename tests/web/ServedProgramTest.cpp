#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "ApacheServer.h"
#include "DecodedJpeg.h"
#include "ErrorPage.h"
#include "HttpClient.h"
#include "UnusedDisplay.h"
#include "XvfbServer.h"

namespace {

// A screen size no other display here has, so a program that missed the configured DISPLAY and
// fell back to :0 shows up in the full-size cases.
constexpr int kScreenWidth = 1000, kScreenHeight = 750;

const std::string kProgram = "/cgi-bin/glimmerpane";

// Whether the body is the program's 500 page for the message, whatever the description after it.
testing::AssertionResult IsErrorPageBody(const std::string& body, const std::string& message) {
    const std::string page = ExpectedErrorPage(message, "");
    const std::string html = page.substr(page.find("\n\n") + 2);
    const std::string end = "\n</body></html>\n";
    const std::string start = html.substr(0, html.size() - end.size());
    if (body.size() > start.size() + end.size() && body.compare(0, start.size(), start) == 0 &&
        body.compare(body.size() - end.size(), end.size(), end) == 0 &&
        body.find('\n', start.size()) == body.size() - end.size())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "not the page for \"" << message << "\":\n"
                                       << body.substr(0, 400);
}

// Checks that the response is a whole JPEG of the size and decodes it.
void ExpectImage(const HttpResponse& response, int width, int height) {
    ASSERT_EQ(response.status, 200) << response.body.substr(0, 400);
    EXPECT_EQ(response.Header("content-type"), "image/jpeg");
    ASSERT_GE(response.body.size(), 4u);
    EXPECT_EQ(response.body.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(response.body.substr(response.body.size() - 2), "\xFF\xD9");
    DecodedJpeg image(response.body);
    EXPECT_EQ(image.Width(), width);
    EXPECT_EQ(image.Height(), height);
}

class ServedProgramTest : public testing::Test {
protected:
    ServedProgramTest() : fScreen(kScreenWidth, kScreenHeight, 24), fApache(fScreen.Display()) {}

    HttpResponse Get(const std::string& target) const { return HttpGet(fApache.Port(), target); }

    XvfbServer fScreen;
    ApacheServer fApache;
};

struct Query {
    std::string query;
    int width, height;
};

// Apache makes a query without "=" the program's words: split on "+", each piece URL-decoded.
TEST_F(ServedProgramTest, QueryBecomesTheCommandLine) {
    const std::vector<Query> queries = {
        {"?640", 640, 480},
        {"?800+600", 800, 600},
        {"?%36%34%30+%32%30%30", 640, 200},
        {"", kScreenWidth, kScreenHeight},
        {"?w=1", kScreenWidth, kScreenHeight},
        {"?640+480&w=1", kScreenWidth, kScreenHeight},
    };
    for (const Query& q : queries) {
        SCOPED_TRACE(kProgram + q.query);
        ExpectImage(Get(kProgram + q.query), q.width, q.height);
    }
}

// A failure is the program's page under the program's status, not one of Apache's own.
TEST_F(ServedProgramTest, RefusedSizeIsTheErrorPage) {
    for (const std::string query : {"?0", "?640+0", "?100000+100000"}) {
        SCOPED_TRACE(kProgram + query);
        HttpResponse response = Get(kProgram + query);
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.Header("content-type"), "text/html");
        EXPECT_TRUE(IsErrorPageBody(response.body, "can not create bbitmap"));
    }
}

// Every one of the requests at once gets the same whole picture of the unchanging screen.
TEST_F(ServedProgramTest, SixteenRequestsAtOnceComeBackWhole) {
    const HttpResponse alone = Get(kProgram + "?640");
    ExpectImage(alone, 640, 480);

    constexpr int kRequests = 16;
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    std::vector<std::future<HttpResponse>> responses;
    for (int i = 0; i < kRequests; i++) {
        responses.push_back(std::async(std::launch::async, [this, started] {
            started.wait();
            return Get(kProgram + "?640");
        }));
    }
    go.set_value();
    for (int i = 0; i < kRequests; i++) {
        SCOPED_TRACE("request " + std::to_string(i));
        HttpResponse response = responses[i].get();
        ASSERT_EQ(response.status, 200) << response.body.substr(0, 400);
        EXPECT_EQ(response.Header("content-type"), "image/jpeg");
        EXPECT_TRUE(response.body == alone.body)
            << response.body.size() << " bytes, alone " << alone.body.size();
    }
    EXPECT_EQ(fApache.ErrorLog().find(":error]"), std::string::npos) << fApache.ErrorLog();
}

// With no X server at the configured display, every URL gets the capture's page.
TEST(DeadDisplayTest, PageNamesTheCapture) {
    ApacheServer apache(UnusedDisplay());
    for (const std::string query : {"", "?640", "?800+600", "?0"}) {
        SCOPED_TRACE(kProgram + query);
        HttpResponse response = HttpGet(apache.Port(), kProgram + query);
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.Header("content-type"), "text/html");
        EXPECT_TRUE(IsErrorPageBody(response.body, "can not get sccreen shot"));
    }
}

}  // namespace
