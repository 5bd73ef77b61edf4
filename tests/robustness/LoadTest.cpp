#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApacheServer.h"
#include "DecodedJpeg.h"
#include "HttpClient.h"
#include "XvfbServer.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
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
