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
// One part of a frame of regions: where it goes in the picture, and its JPEG in the frame's
// bytes.
struct SourceFramePart {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    size_t offset = 0;
    size_t length = 0;
};

// A frame as the source sent it.
struct SourceFrame {
    // Not zeroed before the source's bytes go in: the JPEG, or a frame of regions' message.
    std::unique_ptr<char[]> jpeg;
    size_t length = 0;
    int64_t captureMs = 0;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    // Counts the frames received, from 1.
    uint64_t number = 0;
    // The frame before again, the screen unchanged.
    bool again = false;
    // A frame of regions: its parts in order, none for the keep-alive of a still screen, each
    // within the picture the last whole part began.
    std::vector<SourceFramePart> parts;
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
// client skips frames. With regions, the feed asks the source for each frame once the one before
// has been written (Next asked for a newer one): each depends on the one before, so the source,
// which sends the newest then, is the one to catch a slow client up. A source that sends
// nothing for 15 s, ends without a last message or sends what is no message (a frame of
// another kind than asked, a region that does not fit its picture) counts as failed.
class SourceFeed {
public:
    SourceFeed(FileDescriptor socket, bool regions);
    ~SourceFeed();
    SourceFeed(const SourceFeed&) = delete;
    SourceFeed& operator=(const SourceFeed&) = delete;

    // A frame newer than the one numbered after, or the source's end or failure, as soon as
    // there is one; kNothing at until.
    SourceEvent Next(uint64_t after, std::chrono::steady_clock::time_point until);

private:
    void Read();
    void Finish(SourceEvent event);
    // Checks a frame of regions' bytes against the picture they go into, and lists its parts.
    bool ReadRegions(SourceFrame& frame, uint32_t flags);

    FileDescriptor fSocket;
    const bool fRegions;
    // The picture the last whole part of regions began.
    int32_t fPictureWidth = 0;
    int32_t fPictureHeight = 0;
    std::mutex fLock;
    std::condition_variable fChanged;
    std::shared_ptr<const SourceFrame> fFrame;
    bool fFinished = false;
    // The newest frame Next was asked past, and whether the feed is going away.
    uint64_t fTaken = 0;
    bool fStopping = false;
    SourceEvent fLast;
    std::thread fReader;
};
