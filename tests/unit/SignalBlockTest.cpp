#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "SignalBlock.h"

namespace {

bool Blocked(int signal) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

bool Pending(int signal) {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, signal) == 1;
}

struct Case {
    const char* name;
    int signal;
    // Makes the call that raises the signal; gives its result, errno set.
    std::function<int()> call;
    int error;
};

// A write into a pipe nobody reads, and a memory file grown past the file size limit, after a
// block inside the outer one has ended: each call fails with its errno rather than ending the
// process, and the signal it raised is gone when the outer block ends, which leaves the mask as
// it found it.
TEST(SignalBlockTest, AnInnerBlockLeavesTheOuterOneHolding) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    const int file = memfd_create("limit", MFD_CLOEXEC);
    ASSERT_GE(file, 0);
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const Case cases[] = {
        {"SIGPIPE", SIGPIPE, [&] { return int(write(ends[1], "x", 1)); }, EPIPE},
        {"SIGXFSZ", SIGXFSZ,
         [&] {
             rlimit low = limit;
             low.rlim_cur = 4096;
             setrlimit(RLIMIT_FSIZE, &low);
             const int result = ftruncate(file, 8192);
             const int error = errno;
             setrlimit(RLIMIT_FSIZE, &limit);
             errno = error;
             return result;
         },
         EFBIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(Blocked(c.signal));
        {
            SignalBlock outer(c.signal);
            { SignalBlock inner(c.signal); }
            EXPECT_TRUE(Blocked(c.signal));
            errno = 0;
            EXPECT_EQ(c.call(), -1);
            EXPECT_EQ(errno, c.error);
            EXPECT_TRUE(Pending(c.signal));
        }
        EXPECT_FALSE(Blocked(c.signal));
        EXPECT_FALSE(Pending(c.signal));
    }
    close(file);
    close(ends[1]);
}

}  // namespace
