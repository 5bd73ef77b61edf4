#pragma once

#include "SignalBlock.h"

// A write into a connection the peer has dropped fails with EPIPE, which the connection's
// library takes as a broken connection, instead of raising SIGPIPE. A capture holds one around
// all its reads, so the block each read makes inside it costs no system call.
class PipeSignalBlock : public SignalBlock {
public:
    PipeSignalBlock() : SignalBlock(SIGPIPE) {}
};
