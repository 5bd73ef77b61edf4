#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FileDescriptor.h"
#include "FrameSource.h"
#include "SharedSlots.h"
#include "StreamOptions.h"

// The viewer's side of a frame source: the connection to the source of this screen at this
// size and rate, started if none runs, and the newest of what it sends.

// Takes, at once or not at all, one of the slots for a capture of the display key names:
// GLIMMERPANE_SOURCES of them (4 unless set) among this user's runs, whatever the size and rate.
// False when every one is held; a bound that can not be counted (said on standard error) holds
// nothing back.
bool TakeCaptureSlot(const SourceKey& key, SlotClaim* claim);

// Connects to the source for options and the environment's display, checked to be this user's
// and to serve that key; starts one first when none answers, under a lock in the runtime folder
// so that viewers arriving at once start one source. A source started takes a capture slot
// (TakeCaptureSlot), which its own process holds; with none free, no source is started and the
// descriptor returned is invalid. Attaching to a running source takes none. argv is the
// program's, to name the source for ps. Call it before any thread starts: the source is forked
// from this process. Raises SnapshotFailure("can not get sccreen shot") with errno naming why.
FileDescriptor AttachToSource(const StreamOptions& options, int argc, char* argv[]);

// Connects to the source for options if one runs and answers, as AttachToSource does, but
// starts none and waits for no lock: an invalid descriptor otherwise. Raises SnapshotFailure as
// AttachToSource does.
FileDescriptor AttachToRunningSource(const StreamOptions& options);

// A frame as the source sent it.
struct SourceFrame {
    // Not zeroed before the source's bytes go in.
    std::unique_ptr<char[]> jpeg;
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
    std::shared_ptr<const SourceFrame> frame;
    // For a failure: one of the program's fixed messages, the errno the source left, and the
    // lines it left for the operator.
    const char* message = nullptr;
    int error = 0;
    std::string lines;
};

// Reads the source's messages on a thread of its own as fast as they come, keeping only the
// newest frame: the viewer writes that one whenever its client has taken the last, and a slow
// client skips frames. A source that sends nothing for 15 s, ends without a last message or
// sends what is no message counts as failed.
class SourceFeed {
public:
    explicit SourceFeed(FileDescriptor socket);
    ~SourceFeed();
    SourceFeed(const SourceFeed&) = delete;
    SourceFeed& operator=(const SourceFeed&) = delete;

    // A frame newer than the one numbered after, or the source's end or failure, as soon as
    // there is one; kNothing at until.
    SourceEvent Next(uint64_t after, std::chrono::steady_clock::time_point until);

private:
    void Read();
    void Finish(SourceEvent event);

    FileDescriptor fSocket;
    std::mutex fLock;
    std::condition_variable fChanged;
    std::shared_ptr<const SourceFrame> fFrame;
    bool fFinished = false;
    SourceEvent fLast;
    std::thread fReader;
};
