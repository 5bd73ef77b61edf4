#include "FrameSource.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <Screen.h>

#include "FailureLog.h"
#include "FramePipeline.h"
#include "RegionSource.h"
#include "SharedFrames.h"
#include "SnapshotFailure.h"
#include "SourceMessage.h"
#include "SourceSupport.h"
#include "StreamTiming.h"

namespace {

using stream_timing::Clock;
using stream_timing::kKeepAlive;
using stream_timing::kLongest;
using stream_timing::kSizeChangesInARow;
using stream_timing::MicrosecondsUntil;

uint64_t Fnv1a(const std::string& text) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3u;
    }
    return hash;
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// One message as it goes to every viewer: the header, and the payload it shares with the
// viewers it is still going to.
struct Outgoing {
    SourceMessageHeader header;
    std::shared_ptr<const std::vector<char>> payload;
    // A memory's notice: the memory, whose descriptor goes with the header.
    std::shared_ptr<const FrameRing::Memory> memory;
    // A frame's: the notice of the memory it lies in, which a viewer must have had first.
    std::shared_ptr<const Outgoing> memoryNotice;
    // Counts the messages published, so a viewer can tell a newer one.
    uint64_t number = 0;
    bool last = false;

    size_t Length() const { return sizeof header + (payload ? payload->size() : 0); }
};

std::shared_ptr<const Outgoing> MakeMessage(uint32_t kind, std::vector<char> payload) {
    auto message = std::make_shared<Outgoing>();
    message->header.kind = kind;
    message->header.length = payload.size();
    message->payload = std::make_shared<const std::vector<char>>(std::move(payload));
    message->last = kind == kSourceEnd || kind == kSourceFailure;
    return message;
}

// The newest message of the capture, handed to the sender through an eventfd.
class Newest {
public:
    Newest() : fWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    int WakeFd() const { return fWake.Get(); }

    void Publish(std::shared_ptr<Outgoing> message) {
        {
            std::lock_guard<std::mutex> hold(fLock);
            message->number = ++fCount;
            fMessage = std::move(message);
        }
        const uint64_t one = 1;
        ssize_t written = write(fWake.Get(), &one, sizeof one);
        (void)written;
    }

    std::shared_ptr<const Outgoing> Take() {
        uint64_t count;
        ssize_t got = read(fWake.Get(), &count, sizeof count);
        (void)got;
        std::lock_guard<std::mutex> hold(fLock);
        return fMessage;
    }

private:
    FileDescriptor fWake;
    std::mutex fLock;
    std::shared_ptr<const Outgoing> fMessage;
    uint64_t fCount = 0;
};

std::shared_ptr<const Outgoing> MemoryNotice(std::shared_ptr<const FrameRing::Memory> memory) {
    auto message = std::make_shared<Outgoing>();
    message->header.kind = kSourceMemory;
    message->header.length = memory->size;
    message->memory = std::move(memory);
    return message;
}

// The frame where lies in the ring's memory, as one message dated captureMs.
std::shared_ptr<Outgoing> FrameMessage(const FramePipeline& pipeline, const SharedFrameRef& where,
                                       std::shared_ptr<const Outgoing> memoryNotice,
                                       int64_t captureMs) {
    auto message = std::make_shared<Outgoing>();
    message->header.kind = kSourceFrame;
    message->header.length = where.length;
    message->header.offset = where.offset;
    message->header.stamp = where.stamp;
    message->header.captureMs = captureMs;
    const BRect frame = pipeline.ScreenFrame();
    message->header.screenWidth = int32_t(frame.Width()) + 1;
    message->header.screenHeight = int32_t(frame.Height()) + 1;
    message->memoryNotice = std::move(memoryNotice);
    return message;
}

// The screen, read, redrawn and encoded at most the rate a second, each frame published; the
// same frame again, freshly dated, when nothing changed for the keep-alive's time and the
// display has just answered. Returns at the end of its life or when stop is set, publishing the
// end; a failure is published as such.
void Capture(const StreamOptions& options, const FileDescriptor& lines, Newest& newest,
             const std::atomic<bool>& stop) {
    const Clock::time_point end = Clock::now() + kLongest;
    const Clock::duration interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
        options.framesPerSecond;
    try {
        BScreen screen(B_MAIN_SCREEN_ID);
        std::unique_ptr<FramePipeline> pipeline;
        // Each frame is written once, into the memory every viewer maps.
        FrameRing ring;
        std::shared_ptr<const Outgoing> memoryNotice;
        SharedFrameRef last;
        Clock::time_point lastFrame = Clock::now();
        // The first wait starts watching and reports everything as changed.
        bigtime_t timeout = 0;
        while (!stop.load()) {
            uint32 changes = 0;
            const status_t waited = screen.WaitForChange(timeout, &changes);
            if (waited != B_OK && waited != B_TIMED_OUT)
                throw SnapshotFailure("can not get sccreen shot");

            std::shared_ptr<Outgoing> message;
            if (waited == B_OK || pipeline == nullptr) {
                // The rate counts from the start of each frame's work, not its end.
                lastFrame = Clock::now();
                bool remake = pipeline == nullptr || (changes & B_SCREEN_FRAME_CHANGED) != 0;
                int64_t captureMs = 0;
                for (int sizeChanges = 0;; sizeChanges++, remake = true) {
                    if (remake) {
                        pipeline.reset();
                        pipeline.reset(new (std::nothrow) FramePipeline(screen, options.size));
                        if (pipeline == nullptr)
                            throw SnapshotFailure("can not get sccreen shot");
                    }
                    captureMs = stream_timing::NowMilliseconds();
                    if (pipeline->Encode(screen))
                        break;
                    if (sizeChanges + 1 == kSizeChangesInARow)
                        throw SnapshotFailure("can not get sccreen shot");
                }
                if (!ring.Put(pipeline->Bytes(), pipeline->Length(), &last)) {
                    LogFailure("can not make the frames' shared memory");
                    throw SnapshotFailure("can not get sccreen shot");
                }
                if (memoryNotice == nullptr ||
                    memoryNotice->memory->generation != ring.CurrentMemory()->generation)
                    memoryNotice = MemoryNotice(ring.CurrentMemory());
                message = FrameMessage(*pipeline, last, memoryNotice, captureMs);
            } else {
                // Unchanged, as the display has just said: the same picture, as of now.
                message =
                    FrameMessage(*pipeline, last, memoryNotice, stream_timing::NowMilliseconds());
                message->header.flags = kSourceFrameAgain;
            }
            newest.Publish(std::move(message));
            const Clock::time_point published = Clock::now();
            if (published >= end)
                break;
            std::this_thread::sleep_until(lastFrame + interval);
            timeout = MicrosecondsUntil(std::min(published + kKeepAlive, end));
        }
        auto message = std::const_pointer_cast<Outgoing>(MakeMessage(kSourceEnd, {}));
        newest.Publish(std::move(message));
    } catch (const SnapshotFailure& failure) {
        const int error = errno;
        std::string text = failure.Message();
        text.push_back('\0');
        text += OperatorLines(lines);
        auto message = std::const_pointer_cast<Outgoing>(
            MakeMessage(kSourceFailure, std::vector<char>(text.begin(), text.end())));
        message->header.error = error;
        newest.Publish(std::move(message));
    } catch (const std::bad_alloc&) {
        auto message = std::const_pointer_cast<Outgoing>(
            MakeMessage(kSourceFailure,
                        {'o', 'u', 't', ' ', 'o', 'f', ' ', 'm', 'e', 'm', 'o', 'r', 'y', '\0'}));
        message->header.error = ENOMEM;
        newest.Publish(std::move(message));
    }
}

// One attached viewer: the message going to it and how much of it has gone.
struct Viewer {
    FileDescriptor socket;
    std::shared_ptr<const Outgoing> sending;
    size_t sent = 0;
    uint64_t lastNumber = 0;
    // The memory it was last sent the notice of, by its generation.
    uint64_t memory = 0;
    bool done = false;
};

// Sends what the socket takes without waiting; once a message is out, the newest one the viewer
// has not had goes next, so a slow viewer skips frames and never holds more than the one going.
// False when the viewer has gone or had the last message.
bool Pump(Viewer& viewer, const std::shared_ptr<const Outgoing>& newest) {
    for (;;) {
        if (viewer.sending == nullptr) {
            if (newest == nullptr || newest->number <= viewer.lastNumber)
                return true;
            // A frame's memory goes first, its descriptor with the notice's first byte.
            const bool memoryFirst = newest->memoryNotice != nullptr &&
                                     newest->memoryNotice->memory->generation != viewer.memory;
            viewer.sending = memoryFirst ? newest->memoryNotice : newest;
            viewer.sent = 0;
        }
        const Outgoing& message = *viewer.sending;
        iovec pieces[2];
        int count = 0;
        const size_t headerSize = sizeof message.header;
        if (viewer.sent < headerSize)
            pieces[count++] = {
                const_cast<char*>(reinterpret_cast<const char*>(&message.header)) + viewer.sent,
                headerSize - viewer.sent};
        if (message.payload != nullptr && !message.payload->empty()) {
            const size_t skip = viewer.sent > headerSize ? viewer.sent - headerSize : 0;
            pieces[count++] = {const_cast<char*>(message.payload->data()) + skip,
                               message.payload->size() - skip};
        }
        if (count > 0) {
            msghdr out{};
            out.msg_iov = pieces;
            out.msg_iovlen = size_t(count);
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            if (message.memory != nullptr && viewer.sent == 0) {
                out.msg_control = control;
                out.msg_controllen = sizeof control;
                cmsghdr* rights = CMSG_FIRSTHDR(&out);
                rights->cmsg_level = SOL_SOCKET;
                rights->cmsg_type = SCM_RIGHTS;
                rights->cmsg_len = CMSG_LEN(sizeof(int));
                const int fd = message.memory->file.Get();
                std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
            }
            const ssize_t went = sendmsg(viewer.socket.Get(), &out, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (went < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            viewer.sent += size_t(went);
        }
        if (viewer.sent < message.Length())
            continue;
        if (message.memory != nullptr) {
            viewer.memory = message.memory->generation;
            viewer.sending.reset();
            continue;
        }
        viewer.lastNumber = message.number;
        viewer.done = message.last;
        viewer.sending.reset();
        if (viewer.done)
            return false;
    }
}

}  // namespace

SourceKey MakeSourceKey(const StreamOptions& options) {
    SourceKey key;
    const SnapshotOptions& size = options.size;
    char words[96];
    if (size.scale)
        std::snprintf(words, sizeof words, "%" PRId32 "x%" PRId32 " %" PRId32 "/s",
                      int32_t(size.right) + 1, int32_t(size.bottom) + 1, options.framesPerSecond);
    else
        std::snprintf(words, sizeof words, "screen-size %" PRId32 "/s", options.framesPerSecond);
    // A stream of regions has a source of its own: its viewers are sent other messages.
    if (options.regions)
        std::strncat(words, " regions", sizeof words - std::strlen(words) - 1);
    const std::string display = Variable("WAYLAND_DISPLAY").empty()
                                    ? Variable("DISPLAY")
                                    : "wayland " + Variable("WAYLAND_DISPLAY");
    const std::string screen =
        "DISPLAY=" + Variable("DISPLAY") + "\nWAYLAND_DISPLAY=" + Variable("WAYLAND_DISPLAY") +
        "\nXAUTHORITY=" + Variable("XAUTHORITY") + "\nHOME=" + Variable("HOME") +
        "\nXDG_RUNTIME_DIR=" + Variable("XDG_RUNTIME_DIR");
    // How frames reach viewers is part of the key: a source of a build that sends them another
    // way is not one to attach to.
    key.text = std::string(words) + "\nframes in shared memory\n" + screen;
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016" PRIx64, Fnv1a(key.text));
    key.socketName = std::string("source-") + hash + ".socket";
    key.lockName = std::string("source-") + hash + ".lock";
    std::snprintf(hash, sizeof hash, "%016" PRIx64, Fnv1a(screen));
    key.capturesName = std::string("captures-") + hash;
    std::string shown = display.empty() ? ":0" : display.substr(0, 64);
    for (char& c : shown)
        if (c < 0x21 || c > 0x7e)
            c = '?';
    key.title = "glimmerpane-stream source " + shown + " " + words;
    return key;
}

void RunFrameSource(const StreamOptions& options, const SourceKey& key, FileDescriptor folder,
                    FileDescriptor listener, FileDescriptor operatorLines, FileDescriptor slot) {
    if (options.regions) {
        RunRegionSource(options, key, std::move(folder), std::move(listener),
                        std::move(operatorLines), std::move(slot));
        return;
    }
    struct stat bound {};
    if (fstatat(folder.Get(), key.socketName.c_str(), &bound, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    auto hello = MakeMessage(kSourceHello, std::vector<char>(key.text.begin(), key.text.end()));

    Newest newest;
    if (newest.WakeFd() < 0) {
        Withdraw(folder, key, bound);
        return;
    }
    std::atomic<bool> stop{false};
    std::thread capture([&] { Capture(options, operatorLines, newest, stop); });

    std::vector<Viewer> viewers;
    std::shared_ptr<const Outgoing> current;
    SourceLife life(folder, key, bound, std::move(listener), std::move(slot));
    for (;;) {
        std::vector<pollfd> waits;
        waits.push_back({newest.WakeFd(), POLLIN, 0});
        waits.push_back({life.Listener(), POLLIN, 0});
        for (const Viewer& viewer : viewers)
            waits.push_back({viewer.socket.Get(), short(viewer.sending ? POLLOUT : 0), 0});
        if (poll(waits.data(), waits.size(), life.PollMilliseconds(viewers.empty())) < 0 &&
            errno != EINTR)
            break;

        if (waits[0].revents & POLLIN)
            current = newest.Take();
        if (waits[1].revents & POLLIN) {
            FileDescriptor socket = life.Accept();
            if (socket.Get() >= 0) {
                Viewer viewer;
                viewer.socket = std::move(socket);
                viewer.sending = hello;
                viewers.push_back(std::move(viewer));
                waits.push_back({viewers.back().socket.Get(), POLLOUT, 0});
            }
        }
        for (size_t i = 0; i < viewers.size(); i++) {
            if (waits[i + 2].revents & (POLLHUP | POLLERR))
                viewers[i].done = true;
            else if (!Pump(viewers[i], current))
                viewers[i].done = true;
        }
        viewers.erase(std::remove_if(viewers.begin(), viewers.end(),
                                     [](const Viewer& viewer) { return viewer.done; }),
                      viewers.end());

        if (life.Done(viewers.empty(), current != nullptr && current->last, &stop))
            break;
    }
    stop.store(true);
    capture.join();
}
