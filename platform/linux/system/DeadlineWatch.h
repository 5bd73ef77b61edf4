#pragma once

#include <pthread.h>

#include <atomic>
#include <mutex>

#include <SupportDefs.h>

#include "Deadline.h"

// Bounds the waits on a socket inside a library that has no timeout of its own: xcb waits
// without a limit for its handshake, and for the rest of any reply whose start has come. While
// the watch runs, a small thread of its own shuts the socket down once the deadline passes,
// which ends every wait on it with end-of-file; the socket stays open for its owner to close,
// which must stop the watch first. Past the deadline the connection is of no more use: replies
// may still be on their way.
class DeadlineWatch {
public:
    DeadlineWatch() = default;
    // Stops the watch and waits for its thread; errno is left as it was.
    ~DeadlineWatch();

    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;

    // Watches the socket until the deadline. B_OK once the thread runs; else errno tells why it
    // could not start (EMFILE, EAGAIN) and nothing is watched.
    status_t Start(const Deadline& deadline, int socket);
    // A later deadline for the same socket, unless the watch has fired already.
    void Rearm(const Deadline& deadline);
    // Ends the watch: once it returns the socket is left alone. Whether it fired stays known.
    void Stop();
    // Whether the deadline passed and the socket was shut down.
    bool Fired() const { return fFired; }

private:
    static void* Watch(void* self);
    void Wake();

    std::mutex fLock;
    Deadline fDeadline = Deadline::FromNow(0);
    bool fStopping = false;
    int fSocket = -1;
    // Written to wake the thread: to stop, or to look at a new deadline.
    int fWake = -1;
    pthread_t fThread{};
    bool fRunning = false;
    std::atomic<bool> fFired{false};
};
