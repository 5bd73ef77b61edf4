#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "Deadline.h"
#include "Descriptor.h"

namespace {

TEST(DeadlineTest, SilentPeerTimesOutAtTheDeadline) {
    DescriptorPair silent;
    const auto start = std::chrono::steady_clock::now();
    const Deadline deadline = Deadline::FromNow(100);
    errno = 0;
    EXPECT_EQ(deadline.WaitReadable(silent.read.Get()), B_TIMED_OUT);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_TRUE(deadline.HasPassed());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // Once passed, every later wait ends at once.
    EXPECT_EQ(deadline.WaitWritable(silent.write.Get()), B_TIMED_OUT);
}

TEST(DeadlineTest, ReadyDescriptorsAndHangUps) {
    DescriptorPair pipe;
    const Deadline deadline = Deadline::FromNow(Deadline::kCaptureMilliseconds);
    EXPECT_EQ(deadline.WaitWritable(pipe.write.Get()), B_OK);
    ASSERT_EQ(write(pipe.write.Get(), "x", 1), 1);
    EXPECT_EQ(deadline.WaitReadable(pipe.read.Get()), B_OK);
    EXPECT_GT(deadline.RemainingMilliseconds(), 0);

    DescriptorPair closed;
    closed.write.Reset();
    errno = 0;
    EXPECT_EQ(deadline.WaitReadable(closed.read.Get()), B_IO_ERROR);
    EXPECT_EQ(errno, EPIPE);
    errno = 0;
    constexpr int kNotOpen = 999;
    EXPECT_EQ(deadline.WaitReadable(kNotOpen), B_IO_ERROR);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
