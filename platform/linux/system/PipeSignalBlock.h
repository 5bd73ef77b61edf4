#pragma once

#include "SignalBlock.h"

// A write into a connection the peer has dropped fails with EPIPE, which the connection's
// library takes as a broken connection, instead of raising SIGPIPE. A capture's reads make one
// block after another, so an inner one costs nothing.
class PipeSignalBlock : public SignalBlock {
public:
    PipeSignalBlock() : SignalBlock(SIGPIPE) {}
};
