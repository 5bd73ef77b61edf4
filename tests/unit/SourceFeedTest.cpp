#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Descriptor.h"
#include "FileDescriptor.h"
#include "SharedFrames.h"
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
    // Where in the whole frames' memory the header says the frame lies.
    uint64_t stamp = 0;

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
        header.stamp = stamp;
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
    ASSERT_EQ(first.frame.parts.size(), 1u);
    const SourceFramePart& whole = first.frame.parts[0];
    EXPECT_EQ(std::string(first.frame.jpeg + whole.offset, whole.length), "whole");
    EXPECT_EQ(first.frame.screenWidth, 128);
    EXPECT_EQ(pair.Heard(300), "") << "asked for another while the frame was being written";

    const RegionsFrame two = {0, kWidth, kHeight, {{0, 0, 16, 16, "one"}, {48, 32, 16, 16, "two"}}};
    pair.Send(two.Bytes());
    // Asked past the first: the first was written.
    const SourceEvent second = pair.Next(1);
    EXPECT_EQ(pair.Heard(5000), std::string(1, char(kViewerReady)));
    ASSERT_EQ(second.kind, SourceEvent::kFrame);
    ASSERT_EQ(second.frame.parts.size(), 2u);
    EXPECT_EQ(second.frame.parts[1].x, 48);
    EXPECT_EQ(
        std::string(second.frame.jpeg + second.frame.parts[1].offset, second.frame.parts[1].length),
        "two");

    const RegionsFrame keepAlive = {kSourceKeepAlive, kWidth, kHeight, {}};
    pair.Send(keepAlive.Bytes());
    const SourceEvent third = pair.Next(2);
    ASSERT_EQ(third.kind, SourceEvent::kFrame);
    EXPECT_TRUE(third.frame.parts.empty());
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
        {"a frame of regions that names a slot of memory",
         {0, kWidth, kHeight, {{0, 0, 16, 16, "a"}}, 0, 0, kSourceRegions, 1}},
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

// The source's end of a viewer's socket, writing into a real ring, and the viewer's feed on the
// other end.
struct FakeSource {
    DescriptorPair sockets{DescriptorPair::kSocketPair, SOCK_CLOEXEC};
    FrameRing ring;
    SourceFeed feed{FileDescriptor(sockets.write.Release()), false};

    void Send(const SourceMessageHeader& header, const std::vector<int>& fds = {}) {
        iovec piece = {const_cast<SourceMessageHeader*>(&header), sizeof header};
        msghdr out{};
        out.msg_iov = &piece;
        out.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
        if (!fds.empty()) {
            out.msg_control = control;
            out.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
            cmsghdr* rights = CMSG_FIRSTHDR(&out);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
            std::memcpy(CMSG_DATA(rights), fds.data(), fds.size() * sizeof(int));
        }
        ASSERT_EQ(sendmsg(sockets.read.Get(), &out, MSG_NOSIGNAL), ssize_t(sizeof header));
    }

    static SourceMessageHeader Memory(uint64_t size) {
        SourceMessageHeader header;
        header.kind = kSourceMemory;
        header.length = size;
        return header;
    }

    void SendMemory() {
        const auto memory = ring.CurrentMemory();
        Send(Memory(memory->size), {memory->file.Get()});
    }

    static SourceMessageHeader Frame(const SharedFrameRef& where, uint32_t flags = 0) {
        SourceMessageHeader header;
        header.kind = kSourceFrame;
        header.length = where.length;
        header.offset = where.offset;
        header.stamp = where.stamp;
        header.captureMs = 1700000000000;
        header.screenWidth = 64;
        header.screenHeight = 48;
        header.flags = flags;
        return header;
    }

    // Puts the bytes in the ring, sends the memory when it is new, then the frame's notice.
    SharedFrameRef Put(const std::string& bytes) {
        const auto before = ring.CurrentMemory();
        SharedFrameRef where;
        EXPECT_TRUE(ring.Put(bytes.data(), bytes.size(), &where));
        if (ring.CurrentMemory() != before)
            SendMemory();
        Send(Frame(where));
        return where;
    }

    SourceEvent Next(uint64_t after, int waitMs = 2000) {
        return feed.Next(after, Clock::now() + std::chrono::milliseconds(waitMs));
    }
};

std::string BytesOf(const SourceEvent& event) {
    return std::string(event.frame.jpeg, event.frame.length);
}

// Frames come through the source's memory, the newest of those noticed when the viewer asks;
// the keep-alive gives the frame held again without a copy; a frame too large for the memory
// comes in new memory; the end ends the feed.
TEST(SourceFeedTest, GivesTheNewestFrameFromTheSourcesMemory) {
    FakeSource source;
    source.Put(std::string(5000, 'a'));
    SourceEvent event = source.Next(0);
    ASSERT_EQ(event.kind, SourceEvent::kFrame);
    EXPECT_EQ(BytesOf(event), std::string(5000, 'a'));
    EXPECT_EQ(event.frame.screenWidth, 64);
    EXPECT_FALSE(event.frame.again);
    const uint64_t first = event.frame.number;

    EXPECT_EQ(source.Next(first, 100).kind, SourceEvent::kNothing);

    source.Put(std::string(7000, 'b'));
    const SharedFrameRef newest = source.Put(std::string(6000, 'c'));
    event = source.Next(first);
    ASSERT_EQ(event.kind, SourceEvent::kFrame);
    EXPECT_EQ(BytesOf(event), std::string(6000, 'c')) << "an older frame went first";
    const char* held = event.frame.jpeg;

    source.Send(FakeSource::Frame(newest, kSourceFrameAgain));
    event = source.Next(event.frame.number);
    ASSERT_EQ(event.kind, SourceEvent::kFrame);
    EXPECT_TRUE(event.frame.again);
    EXPECT_EQ(event.frame.jpeg, held);
    EXPECT_EQ(BytesOf(event), std::string(6000, 'c'));

    const std::string large(3 << 20, 'd');
    source.Put(large);
    event = source.Next(event.frame.number);
    ASSERT_EQ(event.kind, SourceEvent::kFrame);
    EXPECT_EQ(source.ring.CurrentMemory()->generation, 2u);
    EXPECT_EQ(BytesOf(event), large);

    SourceMessageHeader end;
    end.kind = kSourceEnd;
    source.Send(end);
    EXPECT_EQ(source.Next(event.frame.number).kind, SourceEvent::kEnd);
}

// A notice whose slot holds another frame by now (written over after the notice went) is
// skipped, and the frame held stays as it was; the next notice is taken.
TEST(SourceFeedTest, SkipsAFrameWrittenOverSinceItsNotice) {
    FakeSource source;
    SharedFrameRef first = source.Put("first frame");
    SourceEvent event = source.Next(0);
    ASSERT_EQ(event.kind, SourceEvent::kFrame);
    first.stamp += 10;
    source.Send(FakeSource::Frame(first));
    const SourceEvent skipped = source.Next(event.frame.number, 200);
    EXPECT_EQ(skipped.kind, SourceEvent::kNothing);
    EXPECT_EQ(BytesOf(event), "first frame");
    source.Put("second frame");
    event = source.Next(event.frame.number);
    ASSERT_EQ(event.kind, SourceEvent::kFrame);
    EXPECT_EQ(BytesOf(event), "second frame");
}

// The memory another process hands over, and where it says a frame lies in it, are checked
// before anything is mapped or copied: a lie fails the feed with the errno that names it.
TEST(SourceFeedTest, RefusesMemoryAndFramesThatDoNotHold) {
    struct Case {
        const char* name;
        // What the source sends once a frame of its real memory has come.
        void (*send)(FakeSource&);
        int error;
    };
    const Case cases[] = {
        {"memory without a descriptor",
         [](FakeSource& s) { s.Send(FakeSource::Memory(s.ring.CurrentMemory()->size)); }, EPROTO},
        {"memory longer than its file",
         [](FakeSource& s) {
             const auto memory = s.ring.CurrentMemory();
             s.Send(FakeSource::Memory(memory->size + 4096), {memory->file.Get()});
         },
         EPROTO},
        {"memory open to change",
         [](FakeSource& s) {
             Descriptor open(memfd_create("open", MFD_CLOEXEC));
             ASSERT_EQ(ftruncate(open.Get(), 1 << 20), 0);
             s.Send(FakeSource::Memory(1 << 20), {open.Get()});
         },
         EPROTO},
        {"memory this viewer can not map",
         [](FakeSource& s) {
             const std::string path =
                 "/proc/self/fd/" + std::to_string(s.ring.CurrentMemory()->file.Get());
             Descriptor writeOnly(open(path.c_str(), O_WRONLY | O_CLOEXEC));
             s.Send(FakeSource::Memory(s.ring.CurrentMemory()->size), {writeOnly.Get()});
         },
         EACCES},
        {"two descriptors",
         [](FakeSource& s) {
             const int fd = s.ring.CurrentMemory()->file.Get();
             s.Send(FakeSource::Memory(s.ring.CurrentMemory()->size), {fd, fd});
         },
         EPROTO},
        {"a descriptor with a frame",
         [](FakeSource& s) {
             SharedFrameRef where;
             ASSERT_TRUE(s.ring.Put("x", 1, &where));
             s.Send(FakeSource::Frame(where), {s.ring.CurrentMemory()->file.Get()});
         },
         EPROTO},
        {"a frame past the memory's end",
         [](FakeSource& s) {
             const uint64_t size = s.ring.CurrentMemory()->size;
             s.Send(FakeSource::Frame({size - kSharedGuardBytes, 100, 1}));
         },
         EPROTO},
        {"a frame whose end wraps around",
         [](FakeSource& s) {
             s.Send(FakeSource::Frame({0, UINT64_MAX - 10, 1}));
         },
         EPROTO},
        {"a frame off a slot's start",
         [](FakeSource& s) {
             s.Send(FakeSource::Frame({8, 100, 1}));
         },
         EPROTO},
        {"a frame with no stamp",
         [](FakeSource& s) {
             s.Send(FakeSource::Frame({0, 100, 0}));
         },
         EPROTO},
        {"a frame of regions",
         [](FakeSource& s) {
             SourceMessageHeader header = FakeSource::Frame({0, 100, 0});
             header.kind = kSourceRegions;
             s.Send(header);
         },
         EPROTO},
        {"no message",
         [](FakeSource& s) {
             SourceMessageHeader header = FakeSource::Frame({0, 100, 1});
             header.magic = 0;
             s.Send(header);
         },
         EPROTO},
        {"the end of the socket, without a last message",
         [](FakeSource& s) { s.sockets.read.Reset(); }, ECONNRESET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource source;
        source.Put("a frame");
        SourceEvent event = source.Next(0);
        ASSERT_EQ(event.kind, SourceEvent::kFrame);
        c.send(source);
        event = source.Next(event.frame.number);
        EXPECT_EQ(event.kind, SourceEvent::kFailure);
        EXPECT_EQ(event.error, c.error);
    }
}

// A frame before any memory lies nowhere.
TEST(SourceFeedTest, RefusesAFrameBeforeTheMemory) {
    FakeSource source;
    source.Send(FakeSource::Frame({0, 100, 1}));
    const SourceEvent event = source.Next(0);
    EXPECT_EQ(event.kind, SourceEvent::kFailure);
    EXPECT_EQ(event.error, EPROTO);
}

// No holder of the ring's memory but the source's own mapping can change it: not through the
// descriptor, a new mapping, a mapping made writable, nor by changing its size.
TEST(SourceFeedTest, TheSourcesMemoryCanNotBeChangedByAViewer) {
    FrameRing ring;
    SharedFrameRef where;
    ASSERT_TRUE(ring.Put("frame", 5, &where));
    const auto memory = ring.CurrentMemory();
    const int fd = memory->file.Get();
    EXPECT_EQ(pwrite(fd, "X", 1, off_t(where.offset + kSharedGuardBytes)), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(mmap(nullptr, memory->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    EXPECT_EQ(errno, EPERM);
    void* readOnly = mmap(nullptr, memory->size, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(readOnly, MAP_FAILED);
    EXPECT_NE(mprotect(readOnly, memory->size, PROT_READ | PROT_WRITE), 0);
    munmap(readOnly, memory->size);
    EXPECT_NE(ftruncate(fd, 0), 0);
    EXPECT_NE(fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096), 0);
    EXPECT_EQ(std::string(memory->bytes + where.offset + kSharedGuardBytes, 5), "frame");
}

}  // namespace
