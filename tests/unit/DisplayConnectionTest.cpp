#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeadlineWatch.h"
#include "Descriptor.h"
#include "DisplayName.h"
#include "DisplaySocket.h"

namespace {

using Clock = std::chrono::steady_clock;
using Transport = DisplayName::Transport;

struct NameCase {
    const char* name;
    bool read;
    Transport transport = Transport::kLocal;
    const char* host = "";
    int display = 0;
    int screen = 0;
};

TEST(DisplayNameTest, FormsAndRefusals) {
    const std::vector<NameCase> cases = {
        {":0", true},
        {":12.3", true, Transport::kLocal, "", 12, 3},
        {"unix:7", true, Transport::kLocal, "", 7},
        {"unix/:7.1", true, Transport::kLocal, "", 7, 1},
        {"unix/host:7", true, Transport::kLocal, "", 7},
        {"host.example:2", true, Transport::kTcp, "host.example", 2},
        {"10.0.0.1:1.2", true, Transport::kTcp, "10.0.0.1", 1, 2},
        {"tcp/:4", true, Transport::kTcp, "localhost", 4},
        {"inet6/[::1]:5", true, Transport::kTcp, "::1", 5},
        {"::1:5", true, Transport::kTcp, "::1", 5},
        {"fe80::1:0.1", true, Transport::kTcp, "fe80::1", 0, 1},
        {"", false},
        {"0", false},
        {":", false},
        {":x", false},
        {":0.", false},
        {":0.x", false},
        {":0x", false},
        {"host:", false},
        {":59536", false},  // past the last TCP port
        {"decnet/host:0", false},
        {"/no/such/socket", false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayName parsed;
        ASSERT_EQ(ParseDisplayName(c.name, &parsed), c.read);
        if (!c.read)
            continue;
        EXPECT_EQ(parsed.transport, c.transport);
        EXPECT_STREQ(parsed.host, c.host);
        EXPECT_EQ(parsed.display, c.display);
        EXPECT_EQ(parsed.screen, c.screen);
    }
}

// A socket file that takes no connection from its queue, with the queue full, as a stopped
// server's soon is.
class FullQueue {
public:
    FullQueue() {
        char directory[] = "/tmp/glimmerpane-queue-XXXXXX";
        EXPECT_NE(mkdtemp(directory), nullptr);
        fDirectory = directory;
        fPath = fDirectory + "/X0";
        fListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, fPath.c_str());
        EXPECT_EQ(bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fListener, 0), 0);
        for (;;) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                close(fd);
                break;
            }
            fQueued.push_back(fd);
        }
    }
    ~FullQueue() {
        for (int fd : fQueued) close(fd);
        close(fListener);
        unlink(fPath.c_str());
        rmdir(fDirectory.c_str());
    }
    const std::string& Path() const { return fPath; }
    void StopListening() {
        close(fListener);
        fListener = -1;
    }

private:
    std::string fDirectory, fPath;
    int fListener = -1;
    std::vector<int> fQueued;
};

TEST(DisplaySocketTest, FullQueueTimesOutAtTheDeadline) {
    FullQueue queue;
    DisplayName name;
    ASSERT_TRUE(ParseDisplayName(queue.Path().c_str(), &name));
    EXPECT_EQ(name.transport, Transport::kSocketPath);
    const auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(ConnectDisplay(name, Deadline::FromNow(150)), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::milliseconds(1150));

    // The socket file left behind by a server that is gone.
    queue.StopListening();
    errno = 0;
    EXPECT_EQ(ConnectDisplay(name, Deadline::FromNow(1000)), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
}

// A blocking read on a peer that says nothing ends with end-of-file at the deadline, however
// the deadline moved meanwhile; before it, the socket is left alone.
TEST(DeadlineWatchTest, ShutsTheSocketDownAtTheDeadline) {
    DescriptorPair silent(DescriptorPair::kSocketPair);
    DeadlineWatch watch;
    const auto start = Clock::now();
    ASSERT_EQ(watch.Start(Deadline::FromNow(50), silent.read.Get()), B_OK);
    watch.Rearm(Deadline::FromNow(200));
    char byte;
    EXPECT_EQ(read(silent.read.Get(), &byte, 1), 0);
    const auto waited = Clock::now() - start;
    EXPECT_TRUE(watch.Fired());
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::milliseconds(1200));

    DescriptorPair spoken(DescriptorPair::kSocketPair);
    DeadlineWatch stopped;
    ASSERT_EQ(stopped.Start(Deadline::FromNow(100), spoken.read.Get()), B_OK);
    stopped.Stop();
    usleep(200000);
    EXPECT_FALSE(stopped.Fired());
    ASSERT_EQ(write(spoken.write.Get(), "x", 1), 1);
    EXPECT_EQ(read(spoken.read.Get(), &byte, 1), 1);
}

}  // namespace
