#pragma once

#include <cstddef>
#include <cstdint>

// What a frame source sends each viewer over its socket: a fixed header, then `length` bytes
// (none for a frame or the memory, whose bytes lie in the memory, SharedFrames.h). Viewers never
// write; the source reads nothing from them.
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
};

constexpr uint32_t kSourceMagic = 0x676c6d70;  // "glmp"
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
    // kSourceFrameAgain: the last frame again, the screen unchanged (the keep-alive).
    uint32_t flags = 0;
    // Frames only: where in the memory, and the stamp its slot shows while it holds the frame.
    uint64_t offset = 0;
    uint64_t stamp = 0;
};

constexpr uint32_t kSourceFrameAgain = 1;
static_assert(sizeof(SourceMessageHeader) == 56, "the header has no padding");
