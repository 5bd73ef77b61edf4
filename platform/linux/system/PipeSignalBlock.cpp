#include "PipeSignalBlock.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

PipeSignalBlock::PipeSignalBlock() {
    sigset_t pipe, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigpending(&pending);
    fWasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &fPrevious);
}

PipeSignalBlock::~PipeSignalBlock() {
    sigset_t pipe, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (!fWasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const int saved = errno;
        const timespec now = {0, 0};
        sigtimedwait(&pipe, nullptr, &now);
        errno = saved;
    }
    pthread_sigmask(SIG_SETMASK, &fPrevious, nullptr);
}
