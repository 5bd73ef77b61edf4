// What a frame source sends its viewer, of the input's making, read by the viewer's feed. The
// input's first byte chooses a viewer of regions (odd) or of whole frames (even); the rest is
// what comes over the socket, which then closes. The feed must end with the end or a failure;
// each frame it hands over must lie within the bytes it read, a frame of regions each part
// within its message and its picture, and a frame that is not one whole part only over a
// picture of the size the last whole part began. A viewer of regions gets every frame. The feed
// takes a message's memory as its header claims it, up to the 1 GiB a payload may claim, before
// its bytes come; each claim is cut to 16 MiB here, within what a fuzzing run may ask for. No
// descriptor comes over this socket, so a viewer of whole frames, whose frames lie in memory a
// descriptor brings, gets none.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Check.h"
#include "FileDescriptor.h"
#include "SourceLink.h"
#include "SourceMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const bool regions = (data[0] & 1) != 0;
    std::vector<uint8_t> sent(data + 1, data + size);
    for (size_t at = 0; at + sizeof(SourceMessageHeader) <= sent.size();) {
        SourceMessageHeader header;
        std::memcpy(&header, sent.data() + at, sizeof header);
        header.length %= uint64_t(16) << 20;
        std::memcpy(sent.data() + at, &header, sizeof header);
        at += sizeof header + header.length;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return 0;
    FileDescriptor source(ends[0]);
    // The source's side: everything at once, then the end of the connection. What the viewer
    // says is left unread; it is a byte a frame.
    std::thread sender([&] {
        const uint8_t* at = sent.data();
        size_t left = sent.size();
        while (left > 0) {
            const ssize_t went = send(source.Get(), at, left, MSG_NOSIGNAL);
            if (went <= 0)
                break;
            at += went;
            left -= size_t(went);
        }
        shutdown(source.Get(), SHUT_WR);
    });

    int32_t pictureWidth = 0, pictureHeight = 0;
    {
        SourceFeed feed(FileDescriptor(ends[1]), regions);
        uint64_t after = 0;
        for (;;) {
            const SourceEvent event =
                feed.Next(after, std::chrono::steady_clock::now() + std::chrono::seconds(5));
            Check(event.kind != SourceEvent::kNothing, "the feed neither ended nor gave a frame");
            if (event.kind != SourceEvent::kFrame) {
                Check(event.kind != SourceEvent::kFailure || event.message != nullptr,
                      "a failure without a message");
                break;
            }
            const SourceFrame& frame = event.frame;
            Check(regions, "a whole frame without the memory it lies in");
            Check(frame.length <= size, "a frame longer than what was sent");
            Check(!regions || frame.number == after + 1, "a viewer of regions missed a frame");
            Check(frame.screenWidth > 0 && frame.screenHeight > 0, "a screen of no size");
            if (regions) {
                SourceRegionsHead head;
                Check(frame.length >= sizeof head, "a frame of regions with no head");
                std::memcpy(&head, frame.jpeg, sizeof head);
                Check(head.parts == frame.parts.size(), "parts other than the head counts");
                const bool whole = frame.parts.size() == 1 && frame.parts[0].x == 0 &&
                                   frame.parts[0].y == 0 &&
                                   frame.parts[0].width == head.pictureWidth &&
                                   frame.parts[0].height == head.pictureHeight;
                Check(whole || (head.pictureWidth == pictureWidth &&
                                head.pictureHeight == pictureHeight),
                      "a region over a picture no whole part began");
                size_t end = sizeof head;
                for (const SourceFramePart& part : frame.parts) {
                    Check(part.offset >= end + sizeof(SourceRegion) && part.length > 0 &&
                              part.offset + part.length <= frame.length,
                          "a part outside its message, or over another");
                    Check(part.x >= 0 && part.y >= 0 && part.width > 0 && part.height > 0 &&
                              int64_t(part.x) + part.width <= head.pictureWidth &&
                              int64_t(part.y) + part.height <= head.pictureHeight,
                          "a region outside its picture");
                    end = part.offset + part.length;
                }
                Check(end == frame.length, "bytes of a message no part holds");
                pictureWidth = head.pictureWidth;
                pictureHeight = head.pictureHeight;
            }
            after = frame.number;
        }
    }
    sender.join();
    return 0;
}
