#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "BoundedWriter.h"
#include "Descriptor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64 kBoundMs = 500;

enum class Kind { kPipe, kNonBlockingPipe, kFifo, kSocket, kTty };

struct KindCase {
    const char* name;
    Kind kind;
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

// Two ends of one kind of descriptor: the writer's, and the reader's.
struct Ends {
    Descriptor write, read;
};

void Open(Kind kind, Ends& ends) {
    int fds[2] = {-1, -1};
    switch (kind) {
        case Kind::kPipe:
        case Kind::kNonBlockingPipe:
            if (pipe2(fds, O_CLOEXEC) == 0) {
                ends.read.Reset(fds[0]);
                ends.write.Reset(fds[1]);
            }
            if (kind == Kind::kNonBlockingPipe)
                fcntl(ends.write.Get(), F_SETFL, O_NONBLOCK);
            break;
        case Kind::kFifo: {
            char directory[] = "/tmp/glimmerpane-fifo-XXXXXX";
            if (mkdtemp(directory) == nullptr)
                break;
            const std::string path = std::string(directory) + "/fifo";
            if (mkfifo(path.c_str(), 0600) == 0) {
                ends.read.Reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                ends.write.Reset(open(path.c_str(), O_WRONLY | O_CLOEXEC));
            }
            unlink(path.c_str());
            rmdir(directory);
            break;
        }
        case Kind::kSocket:
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
                ends.read.Reset(fds[0]);
                ends.write.Reset(fds[1]);
            }
            break;
        case Kind::kTty: {
            int controller = -1, terminal = -1;
            if (openpty(&controller, &terminal, nullptr, nullptr, nullptr) == 0) {
                // Bytes through unchanged: no line ends made CR LF, no echo.
                termios raw;
                tcgetattr(terminal, &raw);
                cfmakeraw(&raw);
                tcsetattr(terminal, TCSANOW, &raw);
                ends.read.Reset(controller);
                ends.write.Reset(terminal);
            }
            break;
        }
    }
    if (ends.write.Get() < 0 || ends.read.Get() < 0)
        throw std::runtime_error("can not open the descriptors");
}

std::string Pattern(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; i++) bytes[i] = char((i * 7 + i / 4096) & 0xFF);
    return bytes;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class BoundedWriterKindTest : public testing::TestWithParam<KindCase> {};

// A reader that keeps its end open and takes nothing: the write gives up once nothing went for
// the bound, whether the description blocks or not, and leaves its flags as they were; the next
// write gives up at once.
TEST_P(BoundedWriterKindTest, ReaderThatTakesNothing) {
    Ends ends;
    Open(GetParam().kind, ends);
    const int flags = fcntl(ends.write.Get(), F_GETFL);
    BoundedWriter writer(ends.write.Get(), kBoundMs);
    const std::string bytes = Pattern(size_t(1) << 20);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(writer.Write(bytes.data(), bytes.size()), B_TIMED_OUT);
    EXPECT_EQ(errno, ETIMEDOUT);
    const double waited = SecondsSince(start);
    EXPECT_GE(waited, kBoundMs / 1000.0);
    EXPECT_LT(waited, kBoundMs / 1000.0 + 1.0);
    EXPECT_EQ(fcntl(ends.write.Get(), F_GETFL), flags);

    start = Clock::now();
    EXPECT_EQ(writer.Write("x", 1), B_TIMED_OUT);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(SecondsSince(start), kBoundMs / 1000.0);
}

// A reader that takes a little at a time, pausing far less than the bound, for longer than the
// bound in all: the write goes on while bytes go out, and every byte comes, in order, in one
// call; errno is left as it was.
TEST_P(BoundedWriterKindTest, SlowReaderTakesItAll) {
    Ends ends;
    Open(GetParam().kind, ends);
    const std::string bytes = Pattern(size_t(512) << 10);
    std::string got;
    std::thread reader([&] {
        while (got.size() < bytes.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pollfd ready = {ends.read.Get(), POLLIN, 0};
            if (poll(&ready, 1, 5000) <= 0)
                return;
            char chunk[8192];
            const ssize_t n = read(ends.read.Get(), chunk, sizeof chunk);
            if (n > 0)
                got.append(chunk, size_t(n));
            else if (n == 0 || errno != EAGAIN)
                return;
        }
    });
    BoundedWriter writer(ends.write.Get(), kBoundMs);
    const Clock::time_point start = Clock::now();
    errno = ERANGE;
    const status_t wrote = writer.Write(bytes.data(), bytes.size());
    const int error = errno;
    const double took = SecondsSince(start);
    reader.join();
    EXPECT_EQ(wrote, B_OK);
    EXPECT_EQ(error, ERANGE);
    EXPECT_GT(took, kBoundMs / 1000.0);
    EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Kinds, BoundedWriterKindTest,
                         testing::Values(KindCase{"Pipe", Kind::kPipe},
                                         KindCase{"NonBlockingPipe", Kind::kNonBlockingPipe},
                                         KindCase{"Fifo", Kind::kFifo},
                                         KindCase{"Socket", Kind::kSocket},
                                         KindCase{"Tty", Kind::kTty}),
                         [](const testing::TestParamInfo<KindCase>& info) {
                             return std::string(info.param.name);
                         });

// A regular file takes the pieces at the description's own offset, after what is there, and in
// the order given; /dev/full fails at once with ENOSPC, and so does each later write.
TEST(BoundedWriterTest, FilesAndFullDevice) {
    char path[] = "/tmp/glimmerpane-written-XXXXXX";
    Descriptor file(mkstemp(path));
    ASSERT_GE(file.Get(), 0);
    unlink(path);
    ASSERT_EQ(write(file.Get(), "head ", 5), 5);
    BoundedWriter toFile(file.Get());
    char first[] = "one ", second[] = "two";
    iovec pieces[] = {{first, 4}, {second, 3}};
    EXPECT_EQ(toFile.WriteAll(pieces, 2), B_OK);
    char back[32] = {};
    EXPECT_EQ(pread(file.Get(), back, sizeof back, 0), 12);
    EXPECT_STREQ(back, "head one two");

    Descriptor full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_GE(full.Get(), 0);
    BoundedWriter toFull(full.Get());
    for (int attempt = 0; attempt < 2; attempt++) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(toFull.Write("bytes", 5), B_IO_ERROR);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_LT(SecondsSince(start), 1.0);
    }
}

}  // namespace
