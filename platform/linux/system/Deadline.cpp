#include "Deadline.h"

#include <poll.h>

#include <cerrno>
#include <climits>

Deadline Deadline::FromNow(int64 milliseconds) {
    return Deadline(Clock::now() + std::chrono::milliseconds(milliseconds));
}

int Deadline::RemainingMilliseconds() const {
    const Clock::duration left = fWhen - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const int64 milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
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
