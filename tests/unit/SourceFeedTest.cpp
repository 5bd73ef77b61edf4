#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileDescriptor.h"
#include "SourceLink.h"
#include "SourceMessage.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 64, kHeight = 48;

struct Part {
    int32_t x, y, width, height;
    std::string jpeg;
};

// A frame of regions as a source sends it, the head's part count and the parts' lengths as
// given unless changed afterwards.
struct RegionsFrame {
    uint32_t flags = 0;
    int32_t pictureWidth = kWidth, pictureHeight = kHeight;
    std::vector<Part> parts;
    // Added to the count the head gives.
    int extraCount = 0;
    // Added to the last part's length.
    int extraLength = 0;
    uint32_t kind = kSourceRegions;

    std::string Bytes() const {
        SourceRegionsHead head;
        head.pictureWidth = pictureWidth;
        head.pictureHeight = pictureHeight;
        head.parts = uint32_t(int(parts.size()) + extraCount);
        std::string payload(reinterpret_cast<const char*>(&head), sizeof head);
        for (size_t i = 0; i < parts.size(); i++) {
            SourceRegion region;
            region.x = parts[i].x;
            region.y = parts[i].y;
            region.width = parts[i].width;
            region.height = parts[i].height;
            region.length = parts[i].jpeg.size() + (i + 1 == parts.size() ? extraLength : 0);
            payload.append(reinterpret_cast<const char*>(&region), sizeof region);
            payload += parts[i].jpeg;
        }
        SourceMessageHeader header;
        header.kind = kind;
        header.length = payload.size();
        header.captureMs = 1700000000000;
        header.screenWidth = 128;
        header.screenHeight = 96;
        header.flags = flags;
        return std::string(reinterpret_cast<const char*>(&header), sizeof header) + payload;
    }
};

const RegionsFrame kWhole = {kSourceWhole, kWidth, kHeight, {{0, 0, kWidth, kHeight, "whole"}}};

// A feed of regions on one end of a socket pair, the test the source at the other.
struct FeedPair {
    FileDescriptor source;
    std::unique_ptr<SourceFeed> feed;

    FeedPair() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error("socketpair failed");
        source = FileDescriptor(ends[0]);
        feed = std::make_unique<SourceFeed>(FileDescriptor(ends[1]), true);
    }

    void Send(const std::string& bytes) {
        ASSERT_EQ(write(source.Get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // What the viewer wrote within timeoutMs.
    std::string Heard(int timeoutMs) {
        pollfd ready = {source.Get(), POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) != 1)
            return "";
        char said[16];
        const ssize_t got = recv(source.Get(), said, sizeof said, MSG_DONTWAIT);
        return got > 0 ? std::string(said, size_t(got)) : "";
    }

    SourceEvent Next(uint64_t after) {
        return feed->Next(after, Clock::now() + std::chrono::seconds(5));
    }
};

// A viewer of regions asks for a frame once at the start and again only once the frame it had
// has been written; it hands over the parts of each frame as they lie in the message.
TEST(SourceFeedTest, AsksForEachFrameOnceTheOneBeforeIsWritten) {
    FeedPair pair;
    EXPECT_EQ(pair.Heard(5000), std::string(1, char(kViewerReady)));
    pair.Send(kWhole.Bytes());
    const SourceEvent first = pair.Next(0);
    ASSERT_EQ(first.kind, SourceEvent::kFrame);
    ASSERT_EQ(first.frame->parts.size(), 1u);
    const SourceFramePart& whole = first.frame->parts[0];
    EXPECT_EQ(std::string(first.frame->jpeg.get() + whole.offset, whole.length), "whole");
    EXPECT_EQ(first.frame->screenWidth, 128);
    EXPECT_EQ(pair.Heard(300), "") << "asked for another while the frame was being written";

    const RegionsFrame two = {0, kWidth, kHeight, {{0, 0, 16, 16, "one"}, {48, 32, 16, 16, "two"}}};
    pair.Send(two.Bytes());
    // Asked past the first: the first was written.
    const SourceEvent second = pair.Next(1);
    EXPECT_EQ(pair.Heard(5000), std::string(1, char(kViewerReady)));
    ASSERT_EQ(second.kind, SourceEvent::kFrame);
    ASSERT_EQ(second.frame->parts.size(), 2u);
    EXPECT_EQ(second.frame->parts[1].x, 48);
    EXPECT_EQ(std::string(second.frame->jpeg.get() + second.frame->parts[1].offset,
                          second.frame->parts[1].length),
              "two");

    const RegionsFrame keepAlive = {kSourceKeepAlive, kWidth, kHeight, {}};
    pair.Send(keepAlive.Bytes());
    const SourceEvent third = pair.Next(2);
    ASSERT_EQ(third.kind, SourceEvent::kFrame);
    EXPECT_TRUE(third.frame->parts.empty());
}

struct RefusedCase {
    const char* name;
    // Sent after the whole frame that begins the picture, or first when beforeWhole.
    RegionsFrame frame;
    bool beforeWhole = false;
};

// What does not fit the picture the viewer draws into, or what the message says of itself,
// ends the feed as a source that failed, with EPROTO.
TEST(SourceFeedTest, RefusesWhatDoesNotFitThePicture) {
    const RefusedCase cases[] = {
        {"a region before any whole part", {0, kWidth, kHeight, {{0, 0, 16, 16, "a"}}}, true},
        {"a keep-alive before any whole part", {kSourceKeepAlive, kWidth, kHeight, {}}, true},
        {"a region past the right edge", {0, kWidth, kHeight, {{56, 0, 16, 16, "a"}}}},
        {"a region past the bottom edge", {0, kWidth, kHeight, {{0, 40, 16, 16, "a"}}}},
        {"a region at a negative place", {0, kWidth, kHeight, {{-16, 0, 16, 16, "a"}}}},
        {"an empty region", {0, kWidth, kHeight, {{0, 0, 0, 16, "a"}}}},
        {"a part with no JPEG", {0, kWidth, kHeight, {{0, 0, 16, 16, ""}}}},
        {"a region of another picture size", {0, 80, 48, {{0, 0, 16, 16, "a"}}}},
        {"a whole part that is not the picture",
         {kSourceWhole, kWidth, kHeight, {{0, 0, 16, 16, "a"}}}},
        {"a whole flag on two parts",
         {kSourceWhole, kWidth, kHeight, {{0, 0, kWidth, kHeight, "a"}, {0, 0, 16, 16, "b"}}}},
        {"a keep-alive with a part", {kSourceKeepAlive, kWidth, kHeight, {{0, 0, 16, 16, "a"}}}},
        {"both flags", {kSourceWhole | kSourceKeepAlive, kWidth, kHeight, {}}},
        {"an unknown flag", {kSourceFrameAgain, kWidth, kHeight, {{0, 0, 16, 16, "a"}}}},
        {"a part more than the message holds", {0, kWidth, kHeight, {{0, 0, 16, 16, "a"}}, 1}},
        {"a part the count leaves out", {0, kWidth, kHeight, {{0, 0, 16, 16, "a"}}, -1}},
        {"a length past the message", {0, kWidth, kHeight, {{0, 0, 16, 16, "ab"}}, 0, 1}},
        {"a length short of the message", {0, kWidth, kHeight, {{0, 0, 16, 16, "ab"}}, 0, -1}},
        {"a whole frame of the other stream",
         {0, kWidth, kHeight, {{0, 0, 16, 16, "a"}}, 0, 0, kSourceFrame}},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        FeedPair pair;
        uint64_t after = 0;
        if (!c.beforeWhole) {
            pair.Send(kWhole.Bytes());
            ASSERT_EQ(pair.Next(0).kind, SourceEvent::kFrame);
            after = 1;
        }
        pair.Send(c.frame.Bytes());
        const SourceEvent event = pair.Next(after);
        ASSERT_EQ(event.kind, SourceEvent::kFailure);
        EXPECT_EQ(event.error, EPROTO);
        EXPECT_STREQ(event.message, "can not get sccreen shot");
    }
}

}  // namespace
