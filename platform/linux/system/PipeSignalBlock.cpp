#include "PipeSignalBlock.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace {

thread_local int gDepth = 0;

}  // namespace

PipeSignalBlock::PipeSignalBlock() : fOutermost(gDepth++ == 0) {
    if (!fOutermost)
        return;
    sigset_t pipe, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigpending(&pending);
    fWasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &fPrevious);
}

PipeSignalBlock::~PipeSignalBlock() {
    gDepth--;
    if (!fOutermost)
        return;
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
