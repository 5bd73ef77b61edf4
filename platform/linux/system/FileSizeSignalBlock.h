#pragma once

#include "SignalBlock.h"

// Growing a file past the process's file size limit (RLIMIT_FSIZE, which a web server or
// prlimit may set low) fails with EFBIG instead of raising SIGXFSZ. Memory files count
// against that limit as any file does.
class FileSizeSignalBlock : public SignalBlock {
public:
    FileSizeSignalBlock() : SignalBlock(SIGXFSZ) {}
};
