#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApacheServer.h"
#include "DecodedJpeg.h"
#include "ErrorPage.h"
#include "HttpClient.h"
#include "XvfbServer.h"

namespace {

// Empty when the file can not be read, as that of a process that has just ended: reading it
// then fails, which the stream reports by throwing.
std::string ReadFile(const std::string& path) {
    try {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return "";
    }
}

// Runs of the program still alive that were started for the display: the web server gives
// each its DISPLAY, and no other test's server has this one.
int ProgramsStillRunning(const std::string& display) {
    const std::string variable = std::string("DISPLAY=") + display + '\0';
    int running = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return -1;
    while (dirent* entry = readdir(proc)) {
        const std::string dir = std::string("/proc/") + entry->d_name;
        if (ReadFile(dir + "/comm") == "glimmerpane\n" &&
            (ReadFile(dir + "/environ") + '\0').find(variable) != std::string::npos)
            running++;
    }
    closedir(proc);
    return running;
}

// Requests through a real Apache, many at a time, on a screen that does not change: every
// response is the same whole picture, none is lost, and no run of the program stays behind.
TEST(LoadTest, FiveHundredRequestsSixteenAtATime) {
    constexpr int kRequests = 500, kConnections = 16;
    const std::string target = "/cgi-bin/glimmerpane?640";
    XvfbServer screen(1280, 1024, 24);
    ApacheServer apache(screen.Display());

    const HttpResponse first = HttpGet(apache.Port(), target);
    ASSERT_EQ(first.status, 200) << first.body.substr(0, 400);
    DecodedJpeg picture(first.body);
    ASSERT_EQ(picture.Width(), 640);
    ASSERT_EQ(picture.Height(), 480);

    std::vector<HttpResponse> responses(kRequests);
    std::mutex lockFailures;
    std::vector<std::string> failures;
    std::atomic<int> next{0};
    auto connection = [&] {
        for (int i = next++; i < kRequests; i = next++) {
            try {
                responses[size_t(i)] = HttpGet(apache.Port(), target);
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> hold(lockFailures);
                failures.push_back("request " + std::to_string(i) + ": " + e.what());
            }
        }
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> connections;
    for (int i = 0; i < kConnections; i++) connections.emplace_back(connection);
    for (auto& thread : connections) thread.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d requests, %d at a time: %.2f s, %.0f requests/s, %zu bytes each\n", kRequests,
                kConnections, seconds, kRequests / seconds, first.body.size());

    ASSERT_TRUE(failures.empty()) << failures.size() << " failed, the first " << failures[0];
    int differing = 0;
    for (const HttpResponse& response : responses) {
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.Header("content-type"), "image/jpeg");
        differing += response.body != first.body;
    }
    EXPECT_EQ(differing, 0) << "responses that are not the same whole picture";

    int running = ProgramsStillRunning(screen.Display());
    for (int waited = 0; running != 0 && waited < 100; waited++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running = ProgramsStillRunning(screen.Display());
    }
    EXPECT_EQ(running, 0);
    EXPECT_EQ(apache.ErrorLog().find(":error]"), std::string::npos) << apache.ErrorLog();
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The runs of the program for the display now alive, by process id.
std::vector<pid_t> ProgramsRunning(const std::string& display) {
    const std::string variable = std::string("DISPLAY=") + display + '\0';
    std::vector<pid_t> running;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return running;
    while (dirent* entry = readdir(proc)) {
        const std::string dir = std::string("/proc/") + entry->d_name;
        if (ReadFile(dir + "/comm") == "glimmerpane\n" &&
            (ReadFile(dir + "/environ") + '\0').find(variable) != std::string::npos)
            running.push_back(pid_t(std::atoi(entry->d_name)));
    }
    closedir(proc);
    return running;
}

// The X server stops while requests flood in, more than the web server has workers when
// GLIMMERPANE_FLOOD_REQUESTS asks for 450 (its default MPM has 400): each run gives up at its
// deadline, so the workers come free and the page is served again within the deadline, and no
// run outlives its deadline by more than a second.
TEST(LoadTest, FloodAgainstAStoppedServer) {
    const char* asked = std::getenv("GLIMMERPANE_FLOOD_REQUESTS");
    const int requests = asked != nullptr ? std::atoi(asked) : 100;
    constexpr double kDeadline = 10;
    const std::string target = "/cgi-bin/glimmerpane?640";
    XvfbServer screen(640, 480, 24);
    ApacheServer apache(screen.Display());
    ASSERT_EQ(HttpGet(apache.Port(), target).status, 200);

    ASSERT_EQ(kill(screen.Pid(), SIGSTOP), 0);
    std::vector<HttpResponse> responses(static_cast<size_t>(requests));
    std::vector<std::string> failures(static_cast<size_t>(requests));
    std::atomic<int> answered{0};
    const auto start = Clock::now();
    std::vector<std::thread> flood;
    for (int i = 0; i < requests; i++) {
        flood.emplace_back([&, i] {
            try {
                responses[size_t(i)] = HttpGet(apache.Port(), target, 60);
            } catch (const std::exception& e) {
                failures[size_t(i)] = e.what();
            }
            answered++;
        });
    }
    // The page, asked for while the flood stands.
    HttpResponse page;
    double pageServed = 0;
    std::thread visitor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        try {
            page = HttpGet(apache.Port(), "/", 60);
        } catch (const std::exception&) {
        }
        pageServed = SecondsSince(start);
    });

    // Each run from when it is first seen to when it is last seen, sampled.
    std::map<pid_t, std::pair<double, double>> seen;
    size_t peak = 0;
    while (SecondsSince(start) < 6 * kDeadline) {
        const double now = SecondsSince(start);
        const std::vector<pid_t> running = ProgramsRunning(screen.Display());
        peak = std::max(peak, running.size());
        for (pid_t pid : running) {
            auto [entry, added] = seen.emplace(pid, std::make_pair(now, now));
            entry->second.second = now;
        }
        if (running.empty() && answered == requests)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto& thread : flood) thread.join();
    visitor.join();
    const double allAnswered = SecondsSince(start);
    kill(screen.Pid(), SIGCONT);

    double longest = 0;
    for (const auto& [pid, span] : seen) longest = std::max(longest, span.second - span.first);
    std::printf(
        "%d requests against a stopped X server: the page served after %.2f s; %zu runs seen, "
        "%zu at once at most, the longest for %.2f s; every request answered after %.2f s\n",
        requests, pageServed, seen.size(), peak, longest, allAnswered);
    EXPECT_EQ(page.status, 200);
    EXPECT_LT(pageServed, kDeadline + 2);
    EXPECT_EQ(ProgramsRunning(screen.Display()).size(), 0u);
    EXPECT_LT(longest, kDeadline + 1);
    const std::string timedOut =
        ExpectedErrorPage("can not get sccreen shot", std::strerror(ETIMEDOUT));
    int pages = 0;
    for (int i = 0; i < requests; i++) {
        EXPECT_EQ(failures[size_t(i)], "");
        pages += responses[size_t(i)].status == 500 &&
                 responses[size_t(i)].body == timedOut.substr(timedOut.find("<html>"));
    }
    EXPECT_EQ(pages, requests);
    // The operator learns why from the web server's error log.
    EXPECT_NE(apache.ErrorLog().find("glimmerpane: X server " + screen.Display() +
                                     " did not answer within 10 s"),
              std::string::npos);
    EXPECT_EQ(HttpGet(apache.Port(), target).status, 200);
}

}  // namespace
