#pragma once

#include <signal.h>

// While it lives, the calling thread holds one signal whose default action ends the process
// and that a failing system call raises at its caller: the call then fails with its errno
// instead, and the process lives to write its response. A signal raised meanwhile is taken back
// before the block ends; one already pending stays. A block made inside another of the same
// signal on the same thread does nothing: the outer one already holds it. Only the thread's
// mask changes, never a disposition, so nothing outlives the block.
class SignalBlock {
public:
    explicit SignalBlock(int signal);
    ~SignalBlock();

    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t fPrevious;
    int fSignal;
    bool fWasPending = false;
    bool fOutermost;
};
