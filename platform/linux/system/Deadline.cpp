#include "Deadline.h"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace {

int64 Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

Deadline Deadline::FromNow(int64 milliseconds) {
    return Deadline(Now() + milliseconds * 1000000);
}

int Deadline::RemainingMilliseconds() const {
    const int64 left = fNanoseconds - Now();
    if (left <= 0)
        return 0;
    const int64 milliseconds = (left + 999999) / 1000000;
    return milliseconds > INT_MAX ? INT_MAX : int(milliseconds);
}

status_t Deadline::WaitReadable(int fd) const {
    return Wait(fd, POLLIN);
}

status_t Deadline::WaitWritable(int fd) const {
    return Wait(fd, POLLOUT);
}

status_t Deadline::Wait(int fd, short events) const {
    for (;;) {
        const int timeout = RemainingMilliseconds();
        if (timeout == 0) {
            errno = ETIMEDOUT;
            return B_TIMED_OUT;
        }
        pollfd entry = {fd, events, 0};
        const int ready = poll(&entry, 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return B_IO_ERROR;
        if (ready == 0)
            continue;
        if ((entry.revents & events) != 0)
            return B_OK;
        errno = (entry.revents & POLLNVAL) != 0 ? EBADF : EPIPE;
        return B_IO_ERROR;
    }
}
