#include "SourceSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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
