#include "DeadlineWatch.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "ErrnoKeeper.h"
#include "StandardDescriptors.h"

namespace {

// The thread only waits in poll: a small stack keeps it cheap where address space is limited.
constexpr size_t kStackBytes = size_t(256) << 10;

}  // namespace

DeadlineWatch::~DeadlineWatch() {
    Stop();
}

status_t DeadlineWatch::Start(const Deadline& deadline, int socket) {
    if (fRunning)
        return B_NOT_ALLOWED;
    fDeadline = deadline;
    fSocket = socket;
    fStopping = false;
    fWake = AboveStandardDescriptors(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (fWake < 0)
        return B_ERROR;
    pthread_attr_t attributes;
    int failure = pthread_attr_init(&attributes);
    if (failure == 0) {
        pthread_attr_setstacksize(&attributes, kStackBytes);
        failure = pthread_create(&fThread, &attributes, Watch, this);
        pthread_attr_destroy(&attributes);
    }
    if (failure != 0) {
        close(fWake);
        fWake = -1;
        errno = failure;
        return B_ERROR;
    }
    fRunning = true;
    return B_OK;
}

void DeadlineWatch::Rearm(const Deadline& deadline) {
    if (!fRunning)
        return;
    bool sooner;
    {
        std::lock_guard<std::mutex> hold(fLock);
        sooner = deadline.IsBefore(fDeadline);
        fDeadline = deadline;
    }
    // A later deadline waits until the thread's wait for the earlier one ends, which then looks
    // again: a deadline renewed at every round trip costs no wake-up.
    if (sooner)
        Wake();
}

void DeadlineWatch::Stop() {
    if (!fRunning)
        return;
    const ErrnoKeeper keep;
    {
        std::lock_guard<std::mutex> hold(fLock);
        fStopping = true;
    }
    Wake();
    pthread_join(fThread, nullptr);
    close(fWake);
    fWake = -1;
    fRunning = false;
}

void DeadlineWatch::Wake() {
    const ErrnoKeeper keep;
    const uint64_t one = 1;
    while (write(fWake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void* DeadlineWatch::Watch(void* self) {
    auto* watch = static_cast<DeadlineWatch*>(self);
    for (;;) {
        Deadline deadline = Deadline::FromNow(0);
        {
            std::lock_guard<std::mutex> hold(watch->fLock);
            if (watch->fStopping)
                return nullptr;
            deadline = watch->fDeadline;
        }
        const status_t status = deadline.WaitReadable(watch->fWake);
        if (status == B_OK) {
            uint64_t count;
            while (read(watch->fWake, &count, sizeof count) < 0 && errno == EINTR) {
            }
            continue;
        }
        if (status == B_TIMED_OUT) {
            std::lock_guard<std::mutex> hold(watch->fLock);
            // Unless a later deadline came meanwhile.
            if (!watch->fStopping && watch->fDeadline.HasPassed()) {
                watch->fFired = true;
                shutdown(watch->fSocket, SHUT_RDWR);
                return nullptr;
            }
            continue;
        }
        // poll itself failed (no memory for it): a little later, again.
        const timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}
