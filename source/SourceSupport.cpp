#include "SourceSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "SourceMessage.h"

bool SameUser(int socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           peer.uid == geteuid();
}

void Withdraw(const FileDescriptor& folder, const SourceKey& key, const struct stat& bound) {
    FileDescriptor lock(openat(folder.Get(), key.lockName.c_str(),
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.Get() >= 0)
        while (flock(lock.Get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    struct stat now;
    if (fstatat(folder.Get(), key.socketName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == bound.st_dev && now.st_ino == bound.st_ino)
        unlinkat(folder.Get(), key.socketName.c_str(), 0);
}

std::string OperatorLines(const FileDescriptor& lines) {
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(lines.Get(), chunk, sizeof chunk)) > 0) {
        text.append(chunk, size_t(got));
        const size_t room = kSourceLongestText - 512;
        if (text.size() > room)
            text.erase(0, text.size() - room);
    }
    return text;
}

SourceLife::SourceLife(const FileDescriptor& folder, const SourceKey& key, const struct stat& bound,
                       FileDescriptor listener, FileDescriptor slot)
    : fFolder(folder),
      fKey(key),
      fBound(bound),
      fListener(std::move(listener)),
      fSlot(std::move(slot)) {}

int SourceLife::PollMilliseconds(bool noViewers) const {
    if (!noViewers || !fListening)
        return 1000;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(fAlone + kSourceLinger -
                                                                            Clock::now());
    return int(std::max<int64_t>(left.count(), 0));
}

FileDescriptor SourceLife::Accept() {
    if (!fListening)
        return FileDescriptor();
    FileDescriptor socket(accept4(fListener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (socket.Get() >= 0 && !SameUser(socket.Get()))
        socket = FileDescriptor();
    if (socket.Get() >= 0)
        fServed = true;
    return socket;
}

bool SourceLife::Done(bool noViewers, bool ending, std::atomic<bool>* stop) {
    const Clock::time_point now = Clock::now();
    if (!noViewers)
        fAlone = now;
    // The end: no new viewer from here on, and the last message to those still there. A source
    // that ends before its first viewer came (a capture that fails at once) takes viewers for as
    // long as it would linger alone, so that the one that started it, which connects after the
    // fork, gets that message instead of a socket that is gone.
    if (fListening && ((ending && fServed) || now >= fAlone + kSourceLinger)) {
        // Given up before the socket goes, so that an arrival that finds no socket finds the
        // slot free too.
        fSlot = FileDescriptor();
        Withdraw(fFolder, fKey, fBound);
        fListener = FileDescriptor();
        fListening = false;
        fLastWords = now + kSourceLastWords;
        stop->store(true);
    }
    return !fListening && (noViewers || now >= fLastWords);
}
