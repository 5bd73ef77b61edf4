#include "SourceLink.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "Deadline.h"
#include "FailureLog.h"
#include "FrameSource.h"
#include "RuntimeFolder.h"
#include "SnapshotFailure.h"
#include "SourceMessage.h"

extern char** environ;

namespace {

// The environment moved off the command line's memory, held for the process's life: a later
// setenv replaces environ but not the strings it points to.
char** volatile gMovedEnvironment = nullptr;

using Clock = std::chrono::steady_clock;

constexpr char kCaptureFailed[] = "can not get sccreen shot";
// How long a viewer waits for the lock, and then for the source's hello.
constexpr int kLockMs = 5000;
constexpr int kHelloMs = 5000;
// A source that sends nothing for this long has failed: it sends a frame at least every 3 s,
// and its capture gives up on a display after 10 s.
constexpr int kSilenceMs = 15000;
// Tries to attach when a source ends as a viewer arrives.
constexpr int kAttempts = 3;
// Captures of one display at once, unless GLIMMERPANE_SOURCES says otherwise: each holds a
// client of the display and its own capture and encoding, whatever its viewers.
constexpr uint32 kCaptures = 4;
// The most messages a viewer reads before it looks at what it has: a source that never stops
// sending holds it no longer.
constexpr int kMostAtOnce = 1024;

// The fixed messages a source's failure may name.
const char* const kMessages[] = {kCaptureFailed,
                                 "can not create bbitmap",
                                 "can not create bview",
                                 "can not create bbitmapstream",
                                 "can not get default roster",
                                 "translate failed",
                                 "can not get io buffer",
                                 "out of memory"};

bool SameUser(int socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           peer.uid == geteuid();
}

bool Address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

FileDescriptor Connect(const std::string& path) {
    sockaddr_un address;
    if (!Address(path, address))
        return FileDescriptor();
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.Get() < 0)
        return socket;
    while (connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINTR)
            return FileDescriptor();
    }
    return socket;
}

// Waits for the descriptor to have bytes; false with errno ETIMEDOUT after timeoutMs.
bool AwaitBytes(int fd, int timeoutMs) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd ready = {fd, POLLIN, 0};
        const int waited = poll(&ready, 1, int(std::max<long>(left, 0)));
        if (waited > 0)
            return true;
        if (waited == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR)
            return false;
    }
}

// Reads exactly length bytes within timeoutMs in all, so that a source that sends a message a
// byte at a time holds the viewer no longer. False with errno set; a source that closed is
// ECONNRESET.
bool ReadAll(int fd, void* bytes, size_t length, int timeoutMs) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char* at = static_cast<char*>(bytes);
    while (length > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (!AwaitBytes(fd, int(std::max<long>(left.count(), 0))))
            return false;
        const ssize_t got = read(fd, at, length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            errno = ECONNRESET;
        if (got <= 0)
            return false;
        at += got;
        length -= size_t(got);
    }
    return true;
}

// Tells the source the viewer is ready for a frame: one byte, on a socket the source reads at
// once, so it never waits. A source that has gone can not hear it, and the read that follows
// finds what it sent before it went, then the end.
void SayReady(int fd) {
    const ssize_t went = send(fd, &kViewerReady, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)went;
}

bool ReadHello(int fd, const std::string& key) {
    SourceMessageHeader header;
    if (!ReadAll(fd, &header, sizeof header, kHelloMs))
        return false;
    if (header.magic != kSourceMagic || header.kind != kSourceHello ||
        header.length != key.size()) {
        errno = EPROTO;
        return false;
    }
    std::string text(key.size(), '\0');
    if (!ReadAll(fd, text.data(), text.size(), kHelloMs))
        return false;
    if (text != key) {
        errno = EPROTO;
        return false;
    }
    return true;
}

// Rewrites the command line ps shows over the program's words and environment, which are moved
// first; the program's name for the operator's lines stays.
void SetProcessTitle(int argc, char* argv[], const std::string& title) {
    if (argc < 1 || argv[0] == nullptr)
        return;
    char* start = argv[0];
    char* end = start + std::strlen(start) + 1;
    for (int i = 1; i < argc; i++)
        if (argv[i] == end)
            end += std::strlen(argv[i]) + 1;
    size_t count = 0;
    while (environ[count] != nullptr) count++;
    char** moved = new (std::nothrow) char*[count + 1];
    if (moved == nullptr)
        return;
    for (size_t i = 0; i < count; i++) {
        if (environ[i] == end)
            end += std::strlen(environ[i]) + 1;
        moved[i] = strdup(environ[i]);
        if (moved[i] == nullptr)
            return;
    }
    moved[count] = nullptr;
    gMovedEnvironment = moved;
    environ = gMovedEnvironment;
    program_invocation_name = strdup(program_invocation_name);
    program_invocation_short_name = strdup(program_invocation_short_name);
    if (program_invocation_name == nullptr || program_invocation_short_name == nullptr)
        return;
    const size_t room = size_t(end - start);
    std::memset(start, 0, room);
    std::memcpy(start, title.c_str(), std::min(title.size(), room - 1));
    for (int i = 1; i < argc; i++) argv[i] = start + room - 1;
    prctl(PR_SET_NAME, "glimmerpane-src");
}

// Closes every descriptor but those kept, which are ascending.
void CloseAllBut(std::initializer_list<int> kept) {
    unsigned int from = 0;
    for (int fd : kept) {
        if (unsigned(fd) > from)
            close_range(from, unsigned(fd) - 1, 0);
        from = unsigned(fd) + 1;
    }
    close_range(from, ~0u, 0);
}

// Moves fd to target, which must be free or be fd.
int MoveTo(int fd, int target) {
    if (fd == target)
        return fd;
    if (dup2(fd, target) < 0)
        return -1;
    close(fd);
    return target;
}

// The source's own process: not this one, nor its child, in a session of its own, so that
// neither the end of this run nor a signal to its group ends it; every descriptor of this run
// closed, standard error a pipe of its own whose lines its last message carries.
void StartSource(const StreamOptions& options, const SourceKey& key, const FileDescriptor& folder,
                 const SlotClaim& slot, int argc, char* argv[]) {
    unlinkat(folder.Get(), key.socketName.c_str(), 0);
    sockaddr_un address;
    if (!Address(PathInFolder(folder, key.socketName), address))
        return;
    FileDescriptor listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.Get() < 0)
        return;
    if (bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.Get(), 64) != 0)
        return;
    int lines[2];
    if (pipe2(lines, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    FileDescriptor linesIn(lines[0]), linesOut(lines[1]);
    const pid_t child = fork();
    if (child < 0)
        return;
    if (child == 0) {
        setsid();
        if (fork() != 0)
            _exit(0);
        const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(nothing, STDIN_FILENO);
        dup2(nothing, STDOUT_FILENO);
        dup2(linesOut.Get(), STDERR_FILENO);
        // Above the standard three and clear of one another, each copied away before any is
        // moved to its place, in a fixed order.
        const int folderCopy = fcntl(folder.Get(), F_DUPFD_CLOEXEC, 10);
        const int listenerCopy = fcntl(listener.Get(), F_DUPFD_CLOEXEC, 10);
        const int linesCopy = fcntl(linesIn.Get(), F_DUPFD_CLOEXEC, 10);
        const int slotCopy = slot.IsHeld() ? fcntl(slot.Descriptor(), F_DUPFD_CLOEXEC, 10) : -1;
        const int folderFd = MoveTo(folderCopy, 3);
        const int listenerFd = MoveTo(listenerCopy, 4);
        const int linesFd = MoveTo(linesCopy, 5);
        const int slotFd = slot.IsHeld() ? MoveTo(slotCopy, 6) : -1;
        // The objects that held them never close them: this process ends in _exit.
        if (slot.IsHeld())
            CloseAllBut({0, 1, 2, 3, 4, 5, 6});
        else
            CloseAllBut({0, 1, 2, 3, 4, 5});
        if (folderFd != 3 || listenerFd != 4 || linesFd != 5 || (slot.IsHeld() && slotFd != 6))
            _exit(0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGHUP, SIG_IGN);
        signal(SIGPIPE, SIG_IGN);
        signal(SIGTERM, SIG_DFL);
        SetProcessTitle(argc, argv, key.title);
        RunFrameSource(options, key, FileDescriptor(folderFd), FileDescriptor(listenerFd),
                       FileDescriptor(linesFd), FileDescriptor(slotFd));
        _exit(0);
    }
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// Waits for the lock, a bounded time: its holders only bind and fork.
bool Lock(int fd) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kLockMs);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (Clock::now() >= until) {
            errno = ETIMEDOUT;
            return false;
        }
        usleep(5000);
    }
    return true;
}

// Whether the source on the socket is this user's and serves key; raises SnapshotFailure for a
// socket of another user's.
bool Greeted(const FileDescriptor& socket, const SourceKey& key) {
    if (!SameUser(socket.Get())) {
        errno = EPERM;
        LogFailure("the frame source's socket is not this user's");
        throw SnapshotFailure(kCaptureFailed);
    }
    return ReadHello(socket.Get(), key.text);
}

}  // namespace

bool TakeCaptureSlot(const SourceKey& key, SlotClaim* claim) {
    return SlotClaim::Take(key.capturesName.c_str(),
                           BoundFromEnvironment("GLIMMERPANE_SOURCES", kCaptures, 4096), 1,
                           Deadline::FromNow(0), claim) != B_TIMED_OUT;
}

FileDescriptor AttachToSource(const StreamOptions& options, int argc, char* argv[]) {
    const SourceKey key = MakeSourceKey(options);
    const FileDescriptor folder = OpenRuntimeFolder();
    if (folder.Get() < 0)
        throw SnapshotFailure(kCaptureFailed);
    const std::string path = PathInFolder(folder, key.socketName);
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        FileDescriptor socket = Connect(path);
        if (socket.Get() < 0) {
            FileDescriptor lock(openat(folder.Get(), key.lockName.c_str(),
                                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (lock.Get() < 0 || !Lock(lock.Get())) {
                LogFailure("can not take the lock of the frame source");
                throw SnapshotFailure(kCaptureFailed);
            }
            socket = Connect(path);
            if (socket.Get() < 0) {
                // Taken under the lock, so that arrivals at once take one slot for one source;
                // the source's process holds it from here on, and this one's copy goes.
                SlotClaim slot;
                if (!TakeCaptureSlot(key, &slot))
                    return FileDescriptor();
                StartSource(options, key, folder, slot, argc, argv);
                socket = Connect(path);
            }
        }
        if (socket.Get() >= 0 && Greeted(socket, key))
            return socket;
    }
    LogFailure("no frame source answered");
    throw SnapshotFailure(kCaptureFailed);
}

FileDescriptor AttachToRunningSource(const StreamOptions& options) {
    const SourceKey key = MakeSourceKey(options);
    const FileDescriptor folder = OpenRuntimeFolder();
    if (folder.Get() < 0)
        throw SnapshotFailure(kCaptureFailed);
    FileDescriptor socket = Connect(PathInFolder(folder, key.socketName));
    if (socket.Get() >= 0 && Greeted(socket, key))
        return socket;
    return FileDescriptor();
}

SourceFeed::SourceFeed(FileDescriptor socket, bool regions)
    : fSocket(std::move(socket)), fRegions(regions), fHeard(Clock::now()) {
    // A viewer of regions asks for its first frame as soon as it has the source.
    if (fRegions) {
        SayReady(fSocket.Get());
        fAsked = true;
    }
}

bool SourceFeed::ReadRegions(SourceFrame& frame, uint32_t flags) {
    SourceRegionsHead head;
    if (frame.length < sizeof head)
        return false;
    std::memcpy(&head, frame.jpeg, sizeof head);
    const bool whole = (flags & kSourceWhole) != 0;
    const bool keepAlive = (flags & kSourceKeepAlive) != 0;
    if (head.reserved != 0 || head.pictureWidth <= 0 || head.pictureWidth > 65535 ||
        head.pictureHeight <= 0 || head.pictureHeight > 65535 || head.parts > kSourceMostRegions ||
        (keepAlive != (head.parts == 0)) || (whole && head.parts != 1))
        return false;
    // Only a whole part begins a picture, or begins it again at another size.
    if (!whole && (head.pictureWidth != fPictureWidth || head.pictureHeight != fPictureHeight))
        return false;
    frame.parts.clear();
    size_t at = sizeof head;
    for (uint32_t i = 0; i < head.parts; i++) {
        SourceRegion region;
        if (frame.length - at < sizeof region)
            return false;
        std::memcpy(&region, frame.jpeg + at, sizeof region);
        at += sizeof region;
        if (region.x < 0 || region.y < 0 || region.width <= 0 || region.height <= 0 ||
            region.x > head.pictureWidth - region.width ||
            region.y > head.pictureHeight - region.height || region.length == 0 ||
            region.length > frame.length - at)
            return false;
        if (whole && (region.x != 0 || region.y != 0 || region.width != head.pictureWidth ||
                      region.height != head.pictureHeight))
            return false;
        SourceFramePart part;
        part.x = region.x;
        part.y = region.y;
        part.width = region.width;
        part.height = region.height;
        part.offset = at;
        part.length = size_t(region.length);
        frame.parts.push_back(part);
        at += part.length;
    }
    if (at != frame.length)
        return false;
    fPictureWidth = head.pictureWidth;
    fPictureHeight = head.pictureHeight;
    return true;
}

void SourceFeed::Finish(SourceEvent event) {
    if (!fFinished) {
        fFinished = true;
        fLast = std::move(event);
    }
}

void SourceFeed::Fail(int error) {
    SourceEvent failed;
    failed.kind = SourceEvent::kFailure;
    failed.message = kCaptureFailed;
    failed.error = error != 0 ? error : ECONNRESET;
    Finish(std::move(failed));
}

bool SourceFeed::Drain() {
    for (int messages = 0; messages < kMostAtOnce; messages++) {
        // A frame of regions stays until it is written; the source sends the next only then.
        if (fRegions && !fAsked)
            return true;
        iovec rest = {reinterpret_cast<char*>(&fHeader) + fHeaderRead,
                      sizeof fHeader - fHeaderRead};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr in{};
        in.msg_iov = &rest;
        in.msg_iovlen = 1;
        in.msg_control = control;
        in.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(fSocket.Get(), &in, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        bool extra = false;
        if (got >= 0)
            for (cmsghdr* c = CMSG_FIRSTHDR(&in); c != nullptr; c = CMSG_NXTHDR(&in, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                    continue;
                const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; i++) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    FileDescriptor received(fd);
                    extra = extra || fDescriptor.Get() >= 0;
                    if (fDescriptor.Get() < 0)
                        fDescriptor = std::move(received);
                }
            }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            Fail(got == 0 ? ECONNRESET : errno);
            return false;
        }
        // Descriptors this process could not take (EMFILE), or more than one memory's.
        if ((in.msg_flags & MSG_CTRUNC) != 0 || extra) {
            Fail(fDescriptor.Get() < 0 ? EMFILE : EPROTO);
            return false;
        }
        fHeaderRead += size_t(got);
        if (fHeaderRead < sizeof fHeader)
            continue;
        fHeaderRead = 0;
        if (!Take(fHeader, std::move(fDescriptor)))
            return false;
    }
    return true;
}

bool SourceFeed::Take(const SourceMessageHeader& header, FileDescriptor descriptor) {
    const bool picture = header.length > 0 && header.length <= kSourceLongestPayload &&
                         header.captureMs > 0 && header.screenWidth > 0 &&
                         header.screenWidth <= 65535 && header.screenHeight > 0 &&
                         header.screenHeight <= 65535;
    const bool frame = !fRegions && picture && header.kind == kSourceFrame &&
                       (header.flags & ~kSourceFrameAgain) == 0 && header.stamp != 0;
    const bool memory = !fRegions && header.kind == kSourceMemory && descriptor.Get() >= 0;
    const bool regions = fRegions && picture && header.kind == kSourceRegions &&
                         (header.flags & ~(kSourceWhole | kSourceKeepAlive)) == 0 &&
                         header.flags != (kSourceWhole | kSourceKeepAlive) && header.offset == 0 &&
                         header.stamp == 0;
    const bool end = header.kind == kSourceEnd && header.length == 0;
    const bool failure = header.kind == kSourceFailure && header.length > 0 &&
                         header.length <= kSourceLongestText && header.error >= 0;
    if (header.magic != kSourceMagic || !(frame || memory || regions || end || failure) ||
        (descriptor.Get() >= 0 && !memory) ||
        (frame && !fMemory.Holds({header.offset, header.length, header.stamp}))) {
        Fail(EPROTO);
        return false;
    }
    fHeard = Clock::now();
    if (memory) {
        // A frame noticed in the memory before lies in none now.
        fNoticed = false;
        if (!fMemory.Map(std::move(descriptor), header.length)) {
            Fail(errno);
            return false;
        }
        return true;
    }
    if (frame) {
        fNotice = header;
        fNoticed = true;
        return true;
    }
    if (regions)
        return TakeRegions(header);
    if (end) {
        SourceEvent event;
        event.kind = SourceEvent::kEnd;
        Finish(std::move(event));
        return false;
    }
    std::string text(header.length, '\0');
    if (!ReadAll(fSocket.Get(), text.data(), text.size(), kSilenceMs)) {
        Fail(errno);
        return false;
    }
    SourceEvent failed;
    failed.kind = SourceEvent::kFailure;
    failed.message = kCaptureFailed;
    const std::string message = text.substr(0, text.find('\0'));
    for (const char* known : kMessages)
        if (message == known)
            failed.message = known;
    if (message.size() < text.size())
        failed.lines = text.substr(message.size() + 1);
    failed.error = header.error;
    Finish(std::move(failed));
    return false;
}

bool SourceFeed::TakeRegions(const SourceMessageHeader& header) {
    const size_t length = size_t(header.length);
    // The frame before has been written: its buffer takes this one.
    if (fCapacity[0] < length) {
        fBuffers[0].reset();
        fCapacity[0] = 0;
        fBuffers[0].reset(new (std::nothrow) char[length]);
        if (fBuffers[0] == nullptr) {
            Fail(ENOMEM);
            return false;
        }
        fCapacity[0] = length;
    }
    if (!ReadAll(fSocket.Get(), fBuffers[0].get(), length, kSilenceMs)) {
        Fail(errno);
        return false;
    }
    fFrame.jpeg = fBuffers[0].get();
    fFrame.length = length;
    try {
        if (!ReadRegions(fFrame, header.flags)) {
            Fail(EPROTO);
            return false;
        }
    } catch (const std::bad_alloc&) {
        Fail(ENOMEM);
        return false;
    }
    fHeard = Clock::now();
    fFrame.captureMs = header.captureMs;
    fFrame.screenWidth = header.screenWidth;
    fFrame.screenHeight = header.screenHeight;
    fFrame.number++;
    fFrame.again = false;
    fAsked = false;
    return true;
}

bool SourceFeed::CopyNoticed() {
    fNoticed = false;
    const SourceMessageHeader& notice = fNotice;
    // The keep-alive names the frame this viewer holds already: nothing to copy.
    if (fFrame.jpeg == nullptr || notice.stamp != fStamp) {
        const size_t length = size_t(notice.length);
        if (fCapacity[1] < length) {
            // Room for frames a little larger too, so that a growing picture seldom allocates.
            const size_t capacity = length + length / 4;
            fBuffers[1].reset(new (std::nothrow) char[capacity]);
            fCapacity[1] = fBuffers[1] != nullptr ? capacity : 0;
            if (fBuffers[1] == nullptr) {
                Fail(ENOMEM);
                return false;
            }
        }
        // Written over since: a newer notice follows.
        if (!fMemory.CopyOut({notice.offset, notice.length, notice.stamp}, fBuffers[1].get()))
            return false;
        std::swap(fBuffers[0], fBuffers[1]);
        std::swap(fCapacity[0], fCapacity[1]);
        fStamp = notice.stamp;
    }
    fFrame.jpeg = fBuffers[0].get();
    fFrame.length = size_t(notice.length);
    fFrame.captureMs = notice.captureMs;
    fFrame.screenWidth = notice.screenWidth;
    fFrame.screenHeight = notice.screenHeight;
    fFrame.number++;
    fFrame.again = (notice.flags & kSourceFrameAgain) != 0;
    return true;
}

SourceEvent SourceFeed::Next(uint64_t after, Clock::time_point until) {
    for (;;) {
        // A viewer of regions asks for each frame once it has written the one before; the
        // source's silence counts from then.
        if (fRegions && !fFinished && !fAsked && fFrame.number <= after) {
            SayReady(fSocket.Get());
            fAsked = true;
            fHeard = Clock::now();
        }
        if (!fFinished)
            Drain();
        if (fNoticed)
            CopyNoticed();
        SourceEvent event;
        if (fFrame.jpeg != nullptr && fFrame.number > after) {
            event.kind = SourceEvent::kFrame;
            event.frame = fFrame;
            return event;
        }
        if (fFinished)
            return fLast;
        const Clock::time_point now = Clock::now();
        const Clock::time_point silent = fHeard + std::chrono::milliseconds(kSilenceMs);
        if (now >= silent) {
            Fail(ETIMEDOUT);
            continue;
        }
        if (now >= until)
            return event;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(std::min(until, silent) - now);
        pollfd ready = {fSocket.Get(), POLLIN, 0};
        if (poll(&ready, 1, int(std::min<long>(left.count(), kSilenceMs))) < 0 && errno != EINTR) {
            Fail(errno);
            continue;
        }
    }
}
