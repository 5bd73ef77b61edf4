#pragma once

#include <chrono>

#include <SupportDefs.h>

// A moment on the monotonic clock by which a wait on another process (the X server, the
// compositor) must be over. One deadline covers a whole capture, so a peer that answers each
// request slowly can not stretch the run past it either.
class Deadline {
public:
    // How long a whole capture may take, connecting included.
    static constexpr int64 kCaptureMilliseconds = 10000;

    static Deadline FromNow(int64 milliseconds);

    bool HasPassed() const { return RemainingMilliseconds() == 0; }
    bool IsBefore(const Deadline& other) const { return fWhen < other.fWhen; }
    // Rounded up, so a wait that ends before the deadline never spins; 0 once it has passed.
    int RemainingMilliseconds() const;

    // Waits until fd is readable. B_OK when it is; B_TIMED_OUT with errno ETIMEDOUT once the
    // deadline passes; B_IO_ERROR with errno set (EPIPE for a hang-up) when fd fails.
    status_t WaitReadable(int fd) const;
    // The same for writable, for a peer that stops reading.
    status_t WaitWritable(int fd) const;

private:
    // The monotonic clock (CLOCK_MONOTONIC), which the platform's other waits keep time by too.
    using Clock = std::chrono::steady_clock;

    explicit Deadline(Clock::time_point when) : fWhen(when) {}

    status_t Wait(int fd, short events) const;

    Clock::time_point fWhen;
};
