#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "Deadline.h"

namespace {

struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(ends), 0); }
    ~Pipe() {
        for (int end : ends)
            if (end >= 0)
                close(end);
    }
    void CloseWriter() {
        close(ends[1]);
        ends[1] = -1;
    }
};

TEST(DeadlineTest, SilentPeerTimesOutAtTheDeadline) {
    Pipe silent;
    const auto start = std::chrono::steady_clock::now();
    const Deadline deadline = Deadline::FromNow(100);
    errno = 0;
    EXPECT_EQ(deadline.WaitReadable(silent.ends[0]), B_TIMED_OUT);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_TRUE(deadline.HasPassed());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // Once passed, every later wait ends at once.
    EXPECT_EQ(deadline.WaitWritable(silent.ends[1]), B_TIMED_OUT);
}

TEST(DeadlineTest, ReadyDescriptorsAndHangUps) {
    Pipe pipe;
    const Deadline deadline = Deadline::FromNow(Deadline::kCaptureMilliseconds);
    EXPECT_EQ(deadline.WaitWritable(pipe.ends[1]), B_OK);
    ASSERT_EQ(write(pipe.ends[1], "x", 1), 1);
    EXPECT_EQ(deadline.WaitReadable(pipe.ends[0]), B_OK);
    EXPECT_GT(deadline.RemainingMilliseconds(), 0);

    Pipe closed;
    closed.CloseWriter();
    errno = 0;
    EXPECT_EQ(deadline.WaitReadable(closed.ends[0]), B_IO_ERROR);
    EXPECT_EQ(errno, EPIPE);
    errno = 0;
    constexpr int kNotOpen = 999;
    EXPECT_EQ(deadline.WaitReadable(kNotOpen), B_IO_ERROR);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
