#include "BoundedWriter.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "Deadline.h"
#include "ErrnoKeeper.h"
#include "FailureLog.h"
#include "FileSizeSignalBlock.h"
#include "PipeSignalBlock.h"

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace {

int TickSignal() {
    return SIGRTMIN;
}

void OnTick(int) {}

// The tick's handler, installed once for the process, without SA_RESTART: a write it
// interrupts returns what it wrote, or EINTR.
bool TickHandlerInstalled() {
    static const bool installed = [] {
        struct sigaction action = {};
        action.sa_handler = OnTick;
        sigemptyset(&action.sa_mask);
        return sigaction(TickSignal(), &action, nullptr) == 0;
    }();
    return installed;
}

timespec Span(int64 milliseconds) {
    return {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000};
}

// While it lives the tick signal reaches this thread and the timer runs; once it ends, the timer
// is stopped and a tick still pending is taken back, so that it interrupts nothing else. errno is
// left as it was.
class Ticking {
public:
    explicit Ticking(timer_t timer) : fTimer(timer) {
        sigset_t tick;
        sigemptyset(&tick);
        sigaddset(&tick, TickSignal());
        pthread_sigmask(SIG_UNBLOCK, &tick, &fPrevious);
        const itimerspec every = {Span(BoundedWriter::kTickMilliseconds),
                                  Span(BoundedWriter::kTickMilliseconds)};
        timer_settime(fTimer, 0, &every, nullptr);
    }
    ~Ticking() {
        const ErrnoKeeper keep;
        const itimerspec stopped = {};
        timer_settime(fTimer, 0, &stopped, nullptr);
        sigset_t tick;
        sigemptyset(&tick);
        sigaddset(&tick, TickSignal());
        pthread_sigmask(SIG_BLOCK, &tick, nullptr);
        const timespec now = {0, 0};
        sigtimedwait(&tick, nullptr, &now);
        pthread_sigmask(SIG_SETMASK, &fPrevious, nullptr);
    }
    Ticking(const Ticking&) = delete;
    Ticking& operator=(const Ticking&) = delete;

private:
    timer_t fTimer;
    sigset_t fPrevious;
};

void Advance(iovec*& pieces, int& count, size_t taken) {
    while (count > 0 && taken >= pieces->iov_len) {
        taken -= pieces->iov_len;
        pieces++;
        count--;
    }
    if (count > 0) {
        pieces->iov_base = static_cast<char*>(pieces->iov_base) + taken;
        pieces->iov_len -= taken;
    }
}

}  // namespace

BoundedWriter::~BoundedWriter() {
    if (fTimerThread != 0)
        timer_delete(fTimer);
}

status_t BoundedWriter::WriteAll(iovec* pieces, int count) {
    Advance(pieces, count, 0);
    if (count == 0)
        return B_OK;
    if (fGone) {
        errno = ETIMEDOUT;
        return B_TIMED_OUT;
    }
    ErrnoKeeper keep;
    status_t result;
    {
        // A client that has gone (EPIPE), or a file at the process's size limit (EFBIG), shows
        // as a failed write, not as a signal that ends the run.
        PipeSignalBlock pipeSignal;
        FileSizeSignalBlock fileSizeSignal;
        if (MakeTimer() == B_OK) {
            Ticking ticking(fTimer);
            result = Pump(pieces, count, false);
        } else {
            // No timer: the process may queue no more signals (RLIMIT_SIGPENDING).
            result = Pump(pieces, count, true);
        }
    }
    if (result == B_OK)
        return B_OK;
    keep.Release();
    if (result == B_TIMED_OUT)
        fGone = true;
    if (!fFailed) {
        if (result == B_TIMED_OUT && fStallMilliseconds % 1000 == 0)
            LogFailure("the client took nothing for %lld s; the response is cut",
                       (long long)(fStallMilliseconds / 1000));
        else if (result == B_TIMED_OUT)
            LogFailure("the client took nothing for %lld ms; the response is cut",
                       (long long)fStallMilliseconds);
        else
            LogFailure("can not write the response: %s", std::strerror(errno));
    }
    fFailed = true;
    return result;
}

status_t BoundedWriter::MakeTimer() {
    const pid_t thread = gettid();
    if (fTimerThread == thread)
        return B_OK;
    if (fTimerThread != 0)
        timer_delete(fTimer);
    fTimerThread = 0;
    if (!TickHandlerInstalled())
        return B_ERROR;
    sigevent event = {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = TickSignal();
    event.sigev_notify_thread_id = thread;
    if (timer_create(CLOCK_MONOTONIC, &event, &fTimer) != 0)
        return B_ERROR;
    fTimerThread = thread;
    return B_OK;
}

status_t BoundedWriter::Pump(iovec* pieces, int count, bool byPages) {
    Deadline stall = Deadline::FromNow(fStallMilliseconds);
    for (;;) {
        ssize_t wrote;
        if (byPages) {
            pollfd entry = {fFd, POLLOUT, 0};
            const int ready = poll(&entry, 1, stall.RemainingMilliseconds());
            if (ready < 0 && errno != EINTR)
                return B_IO_ERROR;
            if (ready <= 0) {
                if (stall.HasPassed()) {
                    errno = ETIMEDOUT;
                    return B_TIMED_OUT;
                }
                continue;
            }
            // A pipe or FIFO that polls writable has a page free, which takes this whole.
            wrote = write(fFd, pieces->iov_base, std::min(pieces->iov_len, size_t(PIPE_BUF)));
        } else {
            wrote = count == 1 ? write(fFd, pieces->iov_base, pieces->iov_len)
                               : writev(fFd, pieces, count);
        }
        if (wrote > 0) {
            Advance(pieces, count, size_t(wrote));
            if (count == 0)
                return B_OK;
            stall = Deadline::FromNow(fStallMilliseconds);
            continue;
        }
        if (wrote == 0) {
            // Nothing taken and no error: a device that takes no more.
            errno = EIO;
            return B_IO_ERROR;
        }
        if (errno != EINTR && errno != EAGAIN)
            return B_IO_ERROR;
        if (stall.HasPassed()) {
            errno = ETIMEDOUT;
            return B_TIMED_OUT;
        }
        if (errno == EAGAIN && !byPages) {
            // Readiness, a tick or the bound: each leads back to the write.
            pollfd entry = {fFd, POLLOUT, 0};
            poll(&entry, 1, stall.RemainingMilliseconds());
        }
    }
}
