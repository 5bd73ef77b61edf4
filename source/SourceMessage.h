#pragma once

#include <cstddef>
#include <cstdint>

// What a frame source sends each viewer over its socket: a fixed header, then `length` bytes
// (none for a frame or the memory, whose bytes lie in the memory, SharedFrames.h). A viewer of
// whole frames never writes. A viewer of regions writes one byte, kViewerReady, once it has read
// the hello and again each time it has written a frame to its client: the source sends it a
// frame only then, so what it gets is the newest when it can take it.
enum SourceMessageKind : uint32_t {
    // First, alone: the key the source serves, so a viewer knows it reached the right one.
    kSourceHello = 1,
    // A JPEG in the memory, `length` bytes at `offset` under `stamp`, with the screen's size and
    // when the screen was read.
    kSourceFrame = 2,
    // The source's longest life is over; nothing follows.
    kSourceEnd = 3,
    // The source failed: error is the errno it left, the payload the message, a NUL, then the
    // lines the source left for the operator. Nothing follows.
    kSourceFailure = 4,
    // The memory the frames that follow lie in, `length` bytes, its descriptor sent with the
    // header (SCM_RIGHTS); before the first frame, and again when the source makes more.
    kSourceMemory = 5,
    // A frame of a stream of regions, in the socket: a SourceRegionsHead, then its parts, each a
    // SourceRegion and its JPEG. Flags kSourceWhole (one part, the whole picture) or
    // kSourceKeepAlive (no part: the picture the viewer has is the screen's as of captureMs).
    kSourceRegions = 6,
};

constexpr uint32_t kSourceMagic = 0x676c6d70;  // "glmp"
constexpr unsigned char kViewerReady = 'R';
// The most bytes a payload may claim: a JPEG of the largest picture the program makes.
constexpr uint64_t kSourceLongestPayload = uint64_t(1) << 30;
// The most bytes of a hello's key or a failure's text.
constexpr uint64_t kSourceLongestText = 16384;

struct SourceMessageHeader {
    uint32_t magic = kSourceMagic;
    uint32_t kind = 0;
    uint64_t length = 0;
    // Milliseconds since the Unix epoch when the screen was read (frames only).
    int64_t captureMs = 0;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    int32_t error = 0;
    // kSourceFrameAgain: the last frame again, the screen unchanged (the keep-alive); for a
    // frame of regions, kSourceWhole or kSourceKeepAlive.
    uint32_t flags = 0;
    // Whole frames only: where in the memory, and the stamp its slot shows while it holds the
    // frame; zero in every other message.
    uint64_t offset = 0;
    uint64_t stamp = 0;
};

constexpr uint32_t kSourceFrameAgain = 1;
constexpr uint32_t kSourceWhole = 2;
constexpr uint32_t kSourceKeepAlive = 4;
static_assert(sizeof(SourceMessageHeader) == 56, "the header has no padding");

// The most parts one frame of regions may have: far more than a frame's changes or a
// catch-up's ever make, which go whole beyond a few dozen.
constexpr uint32_t kSourceMostRegions = 1024;

// What a frame of regions begins with: the size of the picture its parts go into.
struct SourceRegionsHead {
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    uint32_t parts = 0;
    uint32_t reserved = 0;
};

// One part of a frame of regions: where its JPEG of length bytes goes in the picture.
struct SourceRegion {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t length = 0;
};

static_assert(sizeof(SourceRegionsHead) == 16, "the head has no padding");
static_assert(sizeof(SourceRegion) == 24, "the region has no padding");
