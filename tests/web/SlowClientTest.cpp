#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ApacheServer.h"
#include "Descriptor.h"
#include "HttpClient.h"
#include "UnusedDisplay.h"

namespace {

// More than the 400 workers Apache's event MPM has by default.
constexpr int kSlowClients = 420;

// Clients that send their request a byte a second and never end its header, each connecting
// again as soon as the server has cut it off.
class SlowClients {
public:
    SlowClients(int port, int count) : fPort(port), fSockets(count) {
        for (Descriptor& socket : fSockets) {
            socket.Reset(Connect());
            if (socket.Get() < 0)
                throw std::runtime_error("a slow client can not connect");
        }
        fThread = std::thread([this] { Run(); });
    }
    ~SlowClients() {
        fStop = true;
        fThread.join();
    }
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;

    // How many times the server has ended one of them.
    int Cut() const { return fCut; }

private:
    // A connected socket, or -1 when the connection failed.
    int Connect() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(fPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void Run() {
        const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        std::vector<size_t> sent(fSockets.size(), 0);
        while (!fStop) {
            std::vector<pollfd> waits;
            for (Descriptor& socket : fSockets) waits.push_back({socket.Get(), POLLIN, 0});
            poll(waits.data(), waits.size(), 0);
            for (size_t i = 0; i < fSockets.size(); i++) {
                if (fSockets[i].Get() < 0) {
                    fSockets[i].Reset(Connect());
                    continue;
                }
                const char next = sent[i] < request.size() ? request[sent[i]] : 'x';
                // A server that answers (408) or closes has cut the client off.
                if (waits[i].revents != 0 ||
                    send(fSockets[i].Get(), &next, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
                    fCut++;
                    fSockets[i].Reset(Connect());
                    sent[i] = 0;
                } else {
                    sent[i]++;
                }
            }
            for (int tick = 0; tick < 10 && !fStop; tick++)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    const int fPort;
    std::vector<Descriptor> fSockets;
    std::atomic<bool> fStop{false};
    std::atomic<int> fCut{0};
    std::thread fThread;
};

// Slow clients take every worker, but only for the 20 s Apache gives a request's header: then
// the page is served again, while they keep coming back.
TEST(SlowClientTest, PageIsServedAgainOnceTheirHeadersTimeOut) {
    ApacheServer apache(UnusedDisplay());
    ASSERT_EQ(HttpGet(apache.Port(), "/").status, 200);
    const auto start = std::chrono::steady_clock::now();
    SlowClients clients(apache.Port(), kSlowClients);

    // They hold every worker once Apache has started them all: a request waits.
    bool held = false;
    while (!held && std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) {
        try {
            HttpGet(apache.Port(), "/", 2);
        } catch (const std::runtime_error&) {
            held = true;
        }
    }
    ASSERT_TRUE(held) << "the page was still served with " << kSlowClients << " slow clients";
    EXPECT_EQ(clients.Cut(), 0);

    // The first worker the header timeout frees serves the request waiting for it.
    const HttpResponse response = HttpGet(apache.Port(), "/", 60);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ(response.status, 200);
    EXPECT_GE(seconds, 19);
    for (int i = 0; i < 50 && clients.Cut() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(clients.Cut(), 0);
}

}  // namespace
