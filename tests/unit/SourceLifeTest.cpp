#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "FileDescriptor.h"
#include "SourceSupport.h"

namespace {

// A folder of the test's own with a listening socket bound in it, as a source has them.
struct BoundSocket {
    BoundSocket() {
        char name[] = "/tmp/glimmerpane-life.XXXXXX";
        if (mkdtemp(name) == nullptr)
            throw std::runtime_error("mkdtemp");
        path = name;
        folder = FileDescriptor(open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        listener = FileDescriptor(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (path + "/source").c_str());
        if (bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener.Get(), 8) != 0 ||
            fstatat(folder.Get(), "source", &bound, AT_SYMLINK_NOFOLLOW) != 0)
            throw std::runtime_error("bind");
        key.socketName = "source";
        key.lockName = "lock";
    }
    ~BoundSocket() {
        unlinkat(folder.Get(), "source", 0);
        unlinkat(folder.Get(), "lock", 0);
        rmdir(path.c_str());
    }

    FileDescriptor Connect() const {
        FileDescriptor viewer(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (connect(viewer.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return FileDescriptor();
        return viewer;
    }

    bool Named() const {
        struct stat now;
        return fstatat(folder.Get(), "source", &now, AT_SYMLINK_NOFOLLOW) == 0;
    }

    std::string path;
    FileDescriptor folder, listener;
    sockaddr_un address{};
    struct stat bound {};
    SourceKey key;
};

// A source whose capture ends before its first viewer came (one that fails at once, while the
// viewer that started it has yet to connect) still takes that viewer, so that it gets the last
// message; once it has had a viewer, the end stops taking them at once; with none at all it
// waits no longer than it would linger alone.
TEST(SourceLifeTest, AnEndBeforeTheFirstViewerWaitsForIt) {
    {
        BoundSocket socket;
        SourceLife life(socket.folder, socket.key, socket.bound, std::move(socket.listener),
                        FileDescriptor());
        std::atomic<bool> stop{false};
        EXPECT_FALSE(life.Done(true, true, &stop));
        ASSERT_GE(life.Listener(), 0);
        EXPECT_FALSE(stop.load());
        EXPECT_TRUE(socket.Named());

        const FileDescriptor late = socket.Connect();
        ASSERT_GE(late.Get(), 0);
        const FileDescriptor viewer = life.Accept();
        EXPECT_GE(viewer.Get(), 0);
        EXPECT_FALSE(life.Done(false, true, &stop));
        EXPECT_EQ(life.Listener(), -1);
        EXPECT_TRUE(stop.load());
        EXPECT_FALSE(socket.Named());
        EXPECT_LT(socket.Connect().Get(), 0);
        EXPECT_TRUE(life.Done(true, true, &stop));
    }
    {
        BoundSocket socket;
        SourceLife life(socket.folder, socket.key, socket.bound, std::move(socket.listener),
                        FileDescriptor());
        std::atomic<bool> stop{false};
        const auto start = std::chrono::steady_clock::now();
        while (!life.Done(true, true, &stop)) {
            ASSERT_LT(std::chrono::steady_clock::now() - start, kSourceLinger * 3);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_GE(std::chrono::steady_clock::now() - start, kSourceLinger);
        EXPECT_TRUE(stop.load());
        EXPECT_FALSE(socket.Named());
    }
}

}  // namespace
