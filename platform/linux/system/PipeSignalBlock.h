#pragma once

#include <signal.h>

// While it lives, a write into a connection the peer has dropped fails with EPIPE, which the
// connection's library takes as a broken connection, instead of raising SIGPIPE: that would end
// the process before it writes any response. A SIGPIPE raised meanwhile is taken back before
// the block ends. A block made inside another on the same thread does nothing: the outer one
// already holds the signal, and a capture's reads would otherwise cost four system calls each.
class PipeSignalBlock {
public:
    PipeSignalBlock();
    ~PipeSignalBlock();

    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

private:
    sigset_t fPrevious;
    bool fWasPending = false;
    bool fOutermost;
};
