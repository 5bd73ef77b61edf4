#pragma once

#include <string>

#include "FileDescriptor.h"
#include "StreamOptions.h"

// What a frame source serves and where it is found: one screen (the display the environment
// names), at one size and rate.
struct SourceKey {
    // Every word of what the source captures: the size, the rate and the display's variables.
    std::string text;
    // The socket's and the lock's names in the runtime folder.
    std::string socketName;
    std::string lockName;
    // The slot file of the display's captures, whatever their size and rate.
    std::string capturesName;
    // For ps: "glimmerpane-stream source :0 640x400 10/s".
    std::string title;
};

SourceKey MakeSourceKey(const StreamOptions& options);

// The source's own process, on the listening socket handed over: captures and encodes each
// frame once and sends the newest to every viewer that attaches, until no viewer has been
// attached for a few seconds, the display fails, or its longest life is over. folder is the
// runtime folder, where it removes its socket as it ends. slot holds the display's slot of a
// capture (or is invalid), given up once no new viewer can attach. Returns when done.
void RunFrameSource(const StreamOptions& options, const SourceKey& key, FileDescriptor folder,
                    FileDescriptor listener, FileDescriptor operatorLines, FileDescriptor slot);
