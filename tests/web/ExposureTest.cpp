#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ApacheServer.h"
#include "HttpClient.h"
#include "XvfbServer.h"

namespace {

const std::string kProgram = "/cgi-bin/glimmerpane";

class ExposureTest : public testing::Test {
protected:
    ExposureTest() : fScreen(640, 480, 24), fApache(fScreen.Display()) {}

    std::string OwnHost() const { return "127.0.0.1:" + std::to_string(fApache.Port()); }
    HttpResponse Request(const std::string& method, const std::string& target,
                         const std::string& host) const {
        return HttpRequest(fApache.Port(), method, target, host);
    }

    XvfbServer fScreen;
    ApacheServer fApache;
};

// The image, the error page, the page's files and Apache's own pages alike: no cache keeps
// them, no browser guesses their type, and no other page frames them.
TEST_F(ExposureTest, EveryResponseCarriesTheGuards) {
    const struct {
        const char* target;
        int status;
    } targets[] = {{"/cgi-bin/glimmerpane?320", 200},
                   {"/cgi-bin/glimmerpane?0", 500},
                   {"/", 200},
                   {"/app.js", 200},
                   {"/style.css", 200},
                   {"/missing", 404}};
    for (const auto& t : targets) {
        SCOPED_TRACE(t.target);
        const HttpResponse response = Request("GET", t.target, OwnHost());
        EXPECT_EQ(response.status, t.status);
        EXPECT_EQ(response.Header("cache-control"), "no-store");
        EXPECT_EQ(response.Header("x-content-type-options"), "nosniff");
        EXPECT_EQ(response.Header("referrer-policy"), "no-referrer");
        EXPECT_EQ(response.Header("x-frame-options"), "DENY");
        const std::string policy = response.Header("content-security-policy");
        for (const char* directive :
             {"default-src 'self'", "img-src 'self' blob:", "connect-src 'self'",
              "script-src 'self'", "style-src 'self'", "frame-ancestors 'none'"})
            EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
        // The version is named neither in the banner nor on Apache's own pages.
        EXPECT_EQ(response.Header("server"), "Apache");
        EXPECT_EQ(response.body.find("Apache/"), std::string::npos);
    }
    EXPECT_EQ(Request("GET", kProgram + "?320", OwnHost()).Header("content-type"), "image/jpeg");
}

// Only the names of the address it listens on are served; a name that merely resolves here is
// refused before the program runs.
TEST_F(ExposureTest, OnlyItsOwnHostIsServed) {
    const std::string port = std::to_string(fApache.Port());
    const struct {
        std::string host;
        int status;
    } hosts[] = {{"127.0.0.1:" + port, 200},
                 {"localhost:" + port, 200},
                 {"LocalHost:" + port, 200},
                 {"[::1]:" + port, 200},
                 {"127.0.0.1", 200},
                 {"evil.example", 403},
                 {"evil.example:" + port, 403},
                 {"127.0.0.1.evil.example:" + port, 403},
                 {"127.0.0.1:1", 403}};
    for (const auto& h : hosts) {
        for (const std::string& target :
             std::vector<std::string>{kProgram + "?320", "/", kProgram + "/more?320"}) {
            SCOPED_TRACE("Host: " + h.host + ", " + target);
            const HttpResponse response = Request("GET", target, h.host);
            // The path after the program's name is no way around the rule, but the program
            // still runs for it.
            EXPECT_EQ(response.status, h.status);
            if (h.status == 403) {
                EXPECT_EQ(response.body.find("\xFF\xD8"), std::string::npos);
            }
        }
    }
}

TEST_F(ExposureTest, TraceIsRefused) {
    for (const std::string& target : std::vector<std::string>{"/", kProgram}) {
        SCOPED_TRACE(target);
        const HttpResponse response = Request("TRACE", target, OwnHost());
        EXPECT_EQ(response.status, 405);
        EXPECT_EQ(response.body.find("Host: "), std::string::npos) << response.body;
    }
}

// A run that writes nothing is ended with a 504 well before Apache's default of 60 s, under
// the stream's name as under any other.
TEST_F(ExposureTest, SilentRunIsCutShort) {
    const std::string pidFile =
        testing::TempDir() + "glimmerpane-silent-run." + std::to_string(getpid());
    std::remove(pidFile.c_str());
    fApache.AddProgram("glimmerpane-stream",
                       "#!/bin/sh\necho $$ >" + pidFile + "\nexec sleep 120\n");
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse response = Request("GET", "/cgi-bin/glimmerpane-stream", OwnHost());
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ(response.status, 504);
    EXPECT_GE(seconds, 10);
    EXPECT_LE(seconds, 25);
    // The silent run is ended too, not left to finish.
    std::ifstream in(pidFile);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; i++) {
        ended = kill(pid, 0) != 0;
        if (!ended)
            usleep(20000);
    }
    EXPECT_TRUE(ended) << "pid " << pid;
    std::remove(pidFile.c_str());
}

}  // namespace
