#pragma once

#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

#include <SupportDefs.h>

#include "ResponseSink.h"

// Writes a response to a descriptor shared with the parent process (standard output: a pipe, a
// FIFO, a socket, a tty, a file), with a bound: a reader that takes nothing for the stall bound
// counts as gone. The description is left as it is, blocking or not, since the parent shares its
// flags. While a write runs, a timer of this thread's own sends it a signal every tick that
// interrupts a blocked write whatever the descriptor is, so progress is seen even inside one
// long write; a write of a non-blocking description that gives EAGAIN waits in poll. SIGPIPE is
// held meanwhile, so a reader that has gone gives EPIPE. One writer serves one thread.
// Where no timer can be had (the process may queue no more signals), the writer waits in poll
// before each write of at most PIPE_BUF bytes, which a pipe, a FIFO or a Unix socket that polls
// writable takes without blocking, as a file does; a tty may still block.
class BoundedWriter : public ResponseSink {
public:
    static constexpr int64 kStallMilliseconds = 30000;
    // How often a write that waits looks at its progress; the bound holds to within this.
    static constexpr int64 kTickMilliseconds = 100;

    explicit BoundedWriter(int fd, int64 stallMilliseconds = kStallMilliseconds)
        : fFd(fd), fStallMilliseconds(stallMilliseconds) {}
    ~BoundedWriter() override;

    BoundedWriter(const BoundedWriter&) = delete;
    BoundedWriter& operator=(const BoundedWriter&) = delete;

    // Writes the pieces whole and in order, with as few calls as the reader allows; the pieces
    // are advanced past what went out. B_OK leaves errno as it was. Otherwise errno names why
    // (ETIMEDOUT once the reader took nothing for the bound) and the first failure leaves one
    // line for the operator. After a timeout every later write fails at once: the reader has
    // gone, and another wait would only hold the run.
    status_t WriteAll(iovec* pieces, int count) override;

private:
    // Writes until all is out or the reader has taken nothing for the bound. byPages, where no
    // timer interrupts a blocked write, waits in poll first and writes at most PIPE_BUF at once.
    status_t Pump(iovec* pieces, int count, bool byPages);
    status_t MakeTimer();

    int fFd;
    int64 fStallMilliseconds;
    timer_t fTimer{};
    pid_t fTimerThread = 0;
    bool fFailed = false;
    bool fGone = false;
};
