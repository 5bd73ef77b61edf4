#include "SignalBlock.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "ErrnoKeeper.h"

namespace {

// The blocks each signal has on this thread.
thread_local int gDepth[NSIG] = {};

bool Pending(int signal) {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, signal) == 1;
}

}  // namespace

SignalBlock::SignalBlock(int signal) : fSignal(signal), fOutermost(gDepth[signal]++ == 0) {
    if (!fOutermost)
        return;
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, fSignal);
    fWasPending = Pending(fSignal);
    pthread_sigmask(SIG_BLOCK, &held, &fPrevious);
}

SignalBlock::~SignalBlock() {
    gDepth[fSignal]--;
    if (!fOutermost)
        return;
    if (!fWasPending && Pending(fSignal)) {
        const ErrnoKeeper keep;
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, fSignal);
        const timespec now = {0, 0};
        sigtimedwait(&held, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &fPrevious, nullptr);
}
