#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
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

// The same guards in scripts/run's Apache and under the package's snippet.
class GuardTest : public testing::TestWithParam<ApacheServer::Configuration> {
protected:
    GuardTest()
        : fScreen(640, 480, 24),
          fApache(fScreen.Display(), ApacheServer::kSnapshotAndStream, GetParam()) {}

    std::string Port() const { return std::to_string(fApache.Port()); }
    std::string OwnHost() const { return "127.0.0.1:" + Port(); }
    HttpResponse Request(const std::string& method, const std::string& target,
                         const std::string& host, const std::string& body = "") const {
        return HttpRequest(fApache.Port(), method, target, host, 30, body);
    }

    XvfbServer fScreen;
    ApacheServer fApache;
};

std::string ConfigurationName(const testing::TestParamInfo<ApacheServer::Configuration>& info) {
    return ApacheServer::Name(info.param);
}

// The image, the error page, the page's files and Apache's own pages, refusals included: no
// cache keeps them, no browser guesses their type, no other page frames them and no page of
// another origin reads them.
TEST_P(GuardTest, EveryResponseCarriesTheGuards) {
    const std::string page = fApache.PagePath();
    const struct {
        std::string method, target, host;
        int status;
    } requests[] = {{"GET", kProgram + "?320", OwnHost(), 200},
                    {"GET", kProgram + "?0", OwnHost(), 500},
                    {"GET", page, OwnHost(), 200},
                    {"GET", page + "app.js", OwnHost(), 200},
                    {"GET", page + "style.css", OwnHost(), 200},
                    {"GET", page + "missing", OwnHost(), 404},
                    {"GET", kProgram + "?320", "evil.example", 403},
                    {"GET", page, "evil.example", 403},
                    {"POST", kProgram, OwnHost(), 405},
                    {"DELETE", page, OwnHost(), 405}};
    for (const auto& r : requests) {
        SCOPED_TRACE(r.method + " " + r.target + ", Host: " + r.host);
        const HttpResponse response = Request(r.method, r.target, r.host);
        EXPECT_EQ(response.status, r.status);
        EXPECT_EQ(response.Header("cache-control"), "no-store");
        EXPECT_EQ(response.Header("x-content-type-options"), "nosniff");
        EXPECT_EQ(response.Header("referrer-policy"), "no-referrer");
        EXPECT_EQ(response.Header("x-frame-options"), "DENY");
        EXPECT_EQ(response.Header("cross-origin-resource-policy"), "same-origin");
        const std::string policy = response.Header("content-security-policy");
        for (const char* directive :
             {"default-src 'self'", "img-src 'self' blob:", "connect-src 'self'",
              "script-src 'self'", "style-src 'self'", "frame-ancestors 'none'"})
            EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
        // The version is named on no page of Apache's own; the banner is the system's to set.
        EXPECT_EQ(response.body.find("Apache/"), std::string::npos);
        if (GetParam() == ApacheServer::kPrivate) {
            EXPECT_EQ(response.Header("server"), "Apache");
        }
    }
    EXPECT_EQ(Request("GET", kProgram + "?320", OwnHost()).Header("content-type"), "image/jpeg");
}

// The methods a field list names, in order, without the empty members a list may hold.
std::vector<std::string> ListMembers(const std::string& list) {
    std::vector<std::string> members;
    std::stringstream in(list);
    for (std::string member; std::getline(in, member, ',');) {
        member.erase(0, member.find_first_not_of(' '));
        member.erase(member.find_last_not_of(' ') + 1);
        if (!member.empty())
            members.push_back(member);
    }
    return members;
}

// The programs read no request body: every method but GET and HEAD is answered with 405 before
// anything runs, a body of 64 KiB included, and the answer ends.
TEST_P(GuardTest, OnlyGetAndHeadReachTheProgram) {
    const std::string runs = testing::TempDir() + "glimmerpane-methods." + std::to_string(getpid());
    std::remove(runs.c_str());
    fApache.AddProgram(
        "glimmerpane",
        "#!/bin/sh\necho \"$REQUEST_METHOD\" >>" + runs +
            "\nprintf 'Status: 200 OK\\r\\nContent-Type: text/plain\\r\\n\\r\\nran\\n'\n");
    const std::string body(64 * 1024, 'x');
    for (const std::string& target : {kProgram + "?320", fApache.PagePath()}) {
        for (const std::string method :
             {"POST", "PUT", "OPTIONS", "DELETE", "PATCH", "PROPFIND", "BREW"}) {
            SCOPED_TRACE(method + " " + target);
            const HttpResponse response =
                Request(method, target, OwnHost(),
                        method == "POST" || method == "PUT" ? body : std::string());
            EXPECT_EQ(response.status, 405);
            EXPECT_EQ(ListMembers(response.Header("allow")),
                      (std::vector<std::string>{"GET", "HEAD"}))
                << response.Header("allow");
        }
    }
    std::ifstream before(runs);
    EXPECT_FALSE(before.good()) << "the program ran for a refused method";

    EXPECT_EQ(Request("GET", kProgram, OwnHost()).body, "ran\n");
    EXPECT_EQ(Request("HEAD", kProgram, OwnHost()).status, 200);
    std::ifstream after(runs);
    std::string ran((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>());
    EXPECT_EQ(ran, "GET\nHEAD\n");
    std::remove(runs.c_str());
}

// Only the names of this machine are served, each with a port of digits or none; a name that
// merely resolves here is refused before the program runs, with a page and a log line that say
// why and name the setting that lets it in.
TEST_P(GuardTest, OnlyItsOwnNamesAreServed) {
    const bool pinned = GetParam() == ApacheServer::kPrivate;
    const struct {
        std::string host;
        int status;
    } hosts[] = {{"127.0.0.1:" + Port(), 200},
                 {"localhost:" + Port(), 200},
                 {"LocalHost:" + Port(), 200},
                 {"[::1]:" + Port(), 200},
                 {"127.0.0.1", 200},
                 // White space around a field's value is not part of it: the same Host.
                 {"localhost \t", 200},
                 // scripts/run's Apache serves the port it listens on; the system's, any.
                 {"localhost:80", pinned ? 403 : 200},
                 {"localhost:0" + Port(), 403},
                 {"localhost:0080", 403},
                 {"localhost.:" + Port(), 403},
                 {"evil.example", 403},
                 {"evil.example:" + Port(), 403},
                 {"127.0.0.1.evil.example:" + Port(), 403}};
    for (const auto& h : hosts) {
        for (const std::string& target : std::vector<std::string>{
                 kProgram + "?320", fApache.PagePath(), kProgram + "/more?320"}) {
            SCOPED_TRACE("Host: " + h.host + ", " + target);
            const HttpResponse response =
                HttpExchange(fApache.Port(), "GET " + target + " HTTP/1.1\r\nHost: " + h.host +
                                                 "\r\nConnection: close\r\n\r\n");
            // The path after the program's name is no way around the rule, but the program
            // still runs for it.
            EXPECT_EQ(response.status, h.status) << response.body.substr(0, 300);
            if (h.status == 403) {
                EXPECT_EQ(response.body.find("\xFF\xD8"), std::string::npos);
                EXPECT_NE(response.body.find("(its Host) is not one of GLIMMERPANE_HOSTS"),
                          std::string::npos)
                    << response.body;
            }
        }
    }
    EXPECT_NE(fApache.ErrorLog().find("Host evil.example refused: not one of GLIMMERPANE_HOSTS"),
              std::string::npos)
        << fApache.ErrorLog();
}

// What a browser says of a request's origin decides whether it runs anything: a page of another
// origin (another site, or another port of this host) starts no run, whether it embeds the
// picture or frames it; this server's page, an address typed and a link followed do.
TEST_P(GuardTest, PagesOfAnotherOriginStartNothing) {
    const std::string runs = testing::TempDir() + "glimmerpane-origins." + std::to_string(getpid());
    std::remove(runs.c_str());
    fApache.AddProgram("glimmerpane", "#!/bin/sh\necho \"$HTTP_SEC_FETCH_SITE\" >>" + runs +
                                          "\nprintf 'Status: 200 OK\\r\\nContent-Type: "
                                          "text/plain\\r\\n\\r\\nran\\n'\n");
    const struct {
        const char *site, *mode, *dest;
        int status;
    } requests[] = {
        {"cross-site", "no-cors", "image", 403},    {"same-site", "no-cors", "image", 403},
        {"cross-site", "cors", "empty", 403},       {"cross-site", "navigate", "iframe", 403},
        {"same-site", "navigate", "iframe", 403},   {"same-origin", "no-cors", "image", 200},
        {"same-origin", "cors", "empty", 200},      {"none", "navigate", "document", 200},
        {"cross-site", "navigate", "document", 200}};
    std::string expected;
    for (const std::string& target : {kProgram + "?64", fApache.PagePath()}) {
        for (const auto& r : requests) {
            SCOPED_TRACE(target + " for " + r.site + ", " + r.mode + ", " + r.dest);
            const HttpResponse response =
                HttpExchange(fApache.Port(),
                             "GET " + target + " HTTP/1.1\r\nHost: " + OwnHost() +
                                 "\r\nSec-Fetch-Site: " + r.site + "\r\nSec-Fetch-Mode: " + r.mode +
                                 "\r\nSec-Fetch-Dest: " + r.dest + "\r\nConnection: close\r\n\r\n");
            EXPECT_EQ(response.status, r.status);
            if (r.status == 403) {
                EXPECT_EQ(response.body, "Not served to a page of another origin");
            } else if (target != fApache.PagePath()) {
                expected += std::string(r.site) + "\n";
            }
        }
    }
    std::ifstream in(runs);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              expected);
    EXPECT_NE(fApache.ErrorLog().find(
                  "Refused a request by a page of another origin (Sec-Fetch-Site: same-site)"),
              std::string::npos)
        << fApache.ErrorLog();
    std::remove(runs.c_str());
}

INSTANTIATE_TEST_SUITE_P(Configurations, GuardTest,
                         testing::Values(ApacheServer::kPrivate, ApacheServer::kSystemSnippet),
                         ConfigurationName);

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
