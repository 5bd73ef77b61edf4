#include "SharedSlots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "ErrnoKeeper.h"
#include "FailureLog.h"
#include "RuntimeDirectory.h"
#include "StandardDescriptors.h"

namespace {

// How often a claim that found too few free slots looks again.
constexpr int64 kRetryMilliseconds = 20;

bool Lock(int fd, short type, off_t start, off_t length) {
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Locks count free slots of total, or none: false when fewer were free.
bool LockFree(int fd, uint32 total, uint32 count) {
    uint32 held = 0;
    for (uint32 slot = 0; slot < total && held < count; slot++) {
        if (Lock(fd, F_WRLCK, off_t(slot), 1))
            held++;
    }
    if (held == count)
        return true;
    ErrnoKeeper keep;
    Lock(fd, F_UNLCK, 0, 0);
    return false;
}

void Pause(const Deadline& deadline) {
    int64 milliseconds = deadline.RemainingMilliseconds();
    if (milliseconds > kRetryMilliseconds)
        milliseconds = kRetryMilliseconds;
    timespec pause = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace

status_t SlotClaim::Take(const char* name, uint32 total, uint32 count, const Deadline& deadline,
                         SlotClaim* claim) {
    // errno is left as it was, whatever the outcome: it describes the step that failed last,
    // and a slot file that can not be used is named in the operator's line.
    ErrnoKeeper keep;
    const FileDescriptor directory = OpenRuntimeDirectory();
    if (directory.Get() < 0)
        return B_ERROR;
    if (count == 0 || count > total)
        return B_BAD_VALUE;
    // Held for as long as the claim: never on a closed standard descriptor's place.
    FileDescriptor file(AboveStandardDescriptors(
        openat(directory.Get(), name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600)));
    struct stat status;
    if (file.Get() < 0 || fstat(file.Get(), &status) != 0) {
        LogFailure("can not open the slots of %s: %m", name);
        return B_ERROR;
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        errno = EACCES;
        LogFailure("the slots of %s are not a file of this user's own: not used", name);
        return B_ERROR;
    }
    for (;;) {
        if (LockFree(file.Get(), total, count)) {
            *claim = SlotClaim(static_cast<FileDescriptor&&>(file));
            return B_OK;
        }
        if (errno != EAGAIN && errno != EACCES) {
            LogFailure("can not lock the slots of %s: %m", name);
            return B_ERROR;
        }
        if (deadline.HasPassed()) {
            errno = EAGAIN;
            return B_TIMED_OUT;
        }
        Pause(deadline);
    }
}

uint32 BoundFromEnvironment(const char* name, uint32 fallback, uint32 most) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text < '0' || *text > '9')
        return fallback;
    char* end = nullptr;
    ErrnoKeeper keep;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > most)
        return fallback;
    return uint32(value);
}
