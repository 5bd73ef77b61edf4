#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "FileDescriptor.h"
#include "SharedFrames.h"
#include "SourceMessage.h"
#include "StreamOptions.h"

// The viewer's side of a frame source: the connection to the source of this screen at this
// size and rate, started if none runs, and the newest of what it sends.

// Connects to the source for options and the environment's display, checked to be this user's
// and to serve that key; starts one first when none answers, under a lock in the runtime folder
// so that viewers arriving at once start one source. argv is the program's, to name the source
// for ps. Call it before any thread starts: the source is forked from this process. Raises
// SnapshotFailure("can not get sccreen shot") with errno naming why.
FileDescriptor AttachToSource(const StreamOptions& options, int argc, char* argv[]);

// A frame as the source sent it.
struct SourceFrame {
    // The feed's copy: the same bytes until the feed gives another frame.
    const char* jpeg = nullptr;
    size_t length = 0;
    int64_t captureMs = 0;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    // Counts the frames received, from 1.
    uint64_t number = 0;
    // The frame before again, the screen unchanged.
    bool again = false;
};

// What the viewer is to do next.
struct SourceEvent {
    enum Kind { kNothing, kFrame, kEnd, kFailure } kind = kNothing;
    SourceFrame frame;
    // For a failure: one of the program's fixed messages, the errno the source left, and the
    // lines it left for the operator.
    const char* message = nullptr;
    int error = 0;
    std::string lines;
};

// Reads the source's notices as the viewer asks for the next frame, all it has sent by then,
// and copies only the newest frame out of the source's memory into memory of its own, kept
// from frame to frame: the viewer writes that one whenever its client has taken the last, and a
// slow client skips frames. A source that sends nothing for 15 s, ends without a last message or
// sends what is no message counts as failed.
class SourceFeed {
public:
    explicit SourceFeed(FileDescriptor socket);
    SourceFeed(const SourceFeed&) = delete;
    SourceFeed& operator=(const SourceFeed&) = delete;

    // A frame newer than the one numbered after, or the source's end or failure, as soon as
    // there is one; kNothing at until. The frame's bytes stay until the next call that gives a
    // frame.
    SourceEvent Next(uint64_t after, std::chrono::steady_clock::time_point until);

private:
    // Reads every whole message there is without waiting; false once the source has ended or
    // failed.
    bool Drain();
    // One message, its header already read; false once the source has ended or failed.
    bool Take(const SourceMessageHeader& header, FileDescriptor descriptor);
    // The newest frame noticed, copied; false when its slot holds another frame by now.
    bool CopyNoticed();
    void Fail(int error);
    void Finish(SourceEvent event);

    FileDescriptor fSocket;
    SharedFrames fMemory;
    // What the source said last, and when.
    std::chrono::steady_clock::time_point fHeard;
    // A header read in part.
    SourceMessageHeader fHeader;
    size_t fHeaderRead = 0;
    // A descriptor that came with it.
    FileDescriptor fDescriptor;
    // The newest frame noticed and not yet copied.
    bool fNoticed = false;
    SourceMessageHeader fNotice;
    // The frame given last, in the first buffer; the second takes the next copy.
    std::unique_ptr<char[]> fBuffers[2];
    size_t fCapacity[2] = {0, 0};
    uint64_t fStamp = 0;
    SourceFrame fFrame;
    bool fFinished = false;
    SourceEvent fLast;
};
