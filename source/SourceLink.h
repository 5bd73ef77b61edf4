#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FileDescriptor.h"
#include "FrameSource.h"
#include "SharedFrames.h"
#include "SharedSlots.h"
#include "SourceMessage.h"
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
    // The feed's copy: the same bytes until the feed gives another frame. The JPEG, or a frame
    // of regions' message.
    const char* jpeg = nullptr;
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
    SourceFrame frame;
    // For a failure: one of the program's fixed messages, the errno the source left, and the
    // lines it left for the operator.
    const char* message = nullptr;
    int error = 0;
    std::string lines;
};

// Reads the source's messages as the viewer asks for the next frame, all it has sent by then,
// in this thread. Whole frames: copies only the newest frame out of the source's memory into
// memory of its own, kept from frame to frame: the viewer writes that one whenever its client
// has taken the last, and a slow client skips frames. Regions: asks the source for each frame
// once the one before has been written (Next asked past it), and reads that frame from the
// socket: each depends on the one before, so the source, which sends the newest then, is the one
// to catch a slow client up. A source that sends nothing for 15 s, ends without a last message
// or sends what is no message (a frame of another kind than asked, one that does not lie in the
// memory, a region that does not fit its picture) counts as failed.
class SourceFeed {
public:
    SourceFeed(FileDescriptor socket, bool regions);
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
    // A frame of regions, its header read: its bytes, checked.
    bool TakeRegions(const SourceMessageHeader& header);
    // The newest frame noticed, copied; false when its slot holds another frame by now.
    bool CopyNoticed();
    void Fail(int error);
    void Finish(SourceEvent event);
    // Checks a frame of regions' bytes against the picture they go into, and lists its parts.
    bool ReadRegions(SourceFrame& frame, uint32_t flags);

    FileDescriptor fSocket;
    const bool fRegions;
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
    // The frame given last, in the first buffer; the second takes the next copy (whole frames
    // only: a frame of regions is read into the first once the one before has been written).
    std::unique_ptr<char[]> fBuffers[2];
    size_t fCapacity[2] = {0, 0};
    uint64_t fStamp = 0;
    SourceFrame fFrame;
    // Regions: whether the source has been asked for the frame after fFrame.
    bool fAsked = false;
    // The picture the last whole part of regions began.
    int32_t fPictureWidth = 0;
    int32_t fPictureHeight = 0;
    bool fFinished = false;
    SourceEvent fLast;
};
