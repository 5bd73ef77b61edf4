#include "StandardDescriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ErrnoKeeper.h"
#include "FileDescriptor.h"

void HoldStandardDescriptors() {
    const ErrnoKeeper keep;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int opened = open("/dev/null", O_RDWR);
        if (opened > fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

int AboveStandardDescriptors(int fd) {
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const FileDescriptor low(fd);
    return fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}
