#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "ApacheServer.h"
#include "Descriptor.h"
#include "HttpClient.h"
#include "XvfbServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The streams the configurations allow at once.
constexpr int kBound = 32;
// Viewers that come at once: more than the bound, fewer than the server's workers.
constexpr int kViewers = 64;

// A viewer that has sent its request and holds the connection open, reading only the head.
struct Viewer {
    Descriptor socket;
    std::string head;
    double seconds = 0;
};

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("a viewer can not connect");
    return fd;
}

// Reads until the response's head has come, within the deadline.
void ReadHead(Viewer* viewer, Clock::time_point start, Clock::time_point deadline) {
    while (viewer->head.find("\r\n\r\n") == std::string::npos) {
        const int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        pollfd ready = {viewer->socket.Get(), POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, left) != 1)
            throw std::runtime_error("no head within the deadline: " + viewer->head);
        char bytes[4096];
        const ssize_t got = read(viewer->socket.Get(), bytes, sizeof bytes);
        if (got <= 0)
            throw std::runtime_error("the connection ended before the head: " + viewer->head);
        viewer->head.append(bytes, size_t(got));
    }
    viewer->seconds = std::chrono::duration<double>(Clock::now() - start).count();
}

class StreamBoundTest : public testing::TestWithParam<ApacheServer::Configuration> {};

// Twice the bound comes at once: as many as the bound stream, the rest are told at once to ask
// again; the page and a snapshot are answered meanwhile, and once the streams end their slots
// are free again.
TEST_P(StreamBoundTest, ViewersPastTheBoundAreToldToComeBack) {
    XvfbServer screen(640, 400, 24);
    ApacheServer apache(screen.Display(), ApacheServer::kSnapshotAndStream, GetParam());
    const std::string request =
        "GET /cgi-bin/glimmerpane-stream?320+200+2 HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\n\r\n";

    std::vector<Viewer> viewers(kViewers);
    const Clock::time_point start = Clock::now();
    for (Viewer& viewer : viewers) {
        viewer.socket.Reset(Connect(apache.Port()));
        ASSERT_EQ(write(viewer.socket.Get(), request.data(), request.size()),
                  ssize_t(request.size()));
    }
    const Clock::time_point deadline = start + std::chrono::seconds(60);
    int streaming = 0, busy = 0;
    for (Viewer& viewer : viewers) {
        ReadHead(&viewer, start, deadline);
        if (viewer.head.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) {
            streaming++;
        } else {
            EXPECT_EQ(viewer.head.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u)
                << viewer.head;
            EXPECT_NE(viewer.head.find("\r\nRetry-After: 10\r\n"), std::string::npos)
                << viewer.head;
            busy++;
        }
    }
    EXPECT_EQ(streaming, kBound);
    EXPECT_EQ(busy, kViewers - kBound);

    // With every stream the bound allows open, the server still answers everything else.
    EXPECT_EQ(HttpGet(apache.Port(), apache.PagePath()).status, 200);
    EXPECT_EQ(HttpGet(apache.Port(), "/cgi-bin/glimmerpane?160").status, 200);
    EXPECT_EQ(HttpGet(apache.Port(), "/cgi-bin/glimmerpane-stream?320+200+2").status, 503);

    // The viewers leave; a new one streams once the runs have seen them go.
    viewers.clear();
    const Clock::time_point again = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        Viewer viewer;
        viewer.socket.Reset(Connect(apache.Port()));
        ASSERT_EQ(write(viewer.socket.Get(), request.data(), request.size()),
                  ssize_t(request.size()));
        ReadHead(&viewer, Clock::now(), again);
        if (viewer.head.rfind("HTTP/1.1 200 OK\r\n", 0) == 0)
            break;
        ASSERT_LT(Clock::now(), again) << "no stream again after the viewers left";
        usleep(200000);
    }
}

INSTANTIATE_TEST_SUITE_P(BothConfigurations, StreamBoundTest,
                         testing::Values(ApacheServer::kPrivate, ApacheServer::kSystemSnippet),
                         [](const testing::TestParamInfo<ApacheServer::Configuration>& info) {
                             return std::string(ApacheServer::Name(info.param));
                         });

}  // namespace
