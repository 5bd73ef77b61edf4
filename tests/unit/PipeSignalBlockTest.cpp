#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "PipeSignalBlock.h"

namespace {

bool PipeSignalBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

bool PipeSignalPending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

// A write into a pipe nobody reads, after a block inside the outer one has ended: it fails with
// EPIPE rather than ending the process, and the signal it raised is gone when the outer block
// ends, which leaves the mask as it found it.
TEST(PipeSignalBlockTest, AnInnerBlockLeavesTheOuterOneHolding) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    ASSERT_FALSE(PipeSignalBlocked());
    {
        PipeSignalBlock outer;
        { PipeSignalBlock inner; }
        EXPECT_TRUE(PipeSignalBlocked());
        errno = 0;
        EXPECT_EQ(write(ends[1], "x", 1), -1);
        EXPECT_EQ(errno, EPIPE);
        EXPECT_TRUE(PipeSignalPending());
    }
    EXPECT_FALSE(PipeSignalBlocked());
    EXPECT_FALSE(PipeSignalPending());
    close(ends[1]);
}

}  // namespace
