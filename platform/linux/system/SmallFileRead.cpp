#include "SmallFileRead.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "ErrnoKeeper.h"
#include "StandardDescriptors.h"

namespace {

// The thread only looks the file up and reads it: a small stack keeps it cheap where address
// space is limited.
constexpr size_t kStackBytes = size_t(256) << 10;

}  // namespace

// What the caller and the thread share; the last of them to let go frees it, so a thread left
// reading never writes into freed memory.
struct SmallFileRead::Shared {
    std::atomic<int> holders{2};
    std::atomic<bool> done{false};
    // Written once the read is over.
    int finished = -1;
    size_t maxBytes = 0;
    uint8* bytes = nullptr;
    size_t length = 0;
    Outcome outcome = Outcome::kFailed;
    int error = 0;
    mode_t type = 0;
    dev_t device = 0;
    int64 size = 0;
    char path[PATH_MAX] = {};
};

SmallFileRead::SmallFileRead(const char* path, size_t maxBytes) {
    const ErrnoKeeper keep;
    fShared = new (std::nothrow) Shared;
    if (fShared == nullptr) {
        fOutcome = Outcome::kFailed;
        return;
    }
    fShared->error = ENOMEM;
    fShared->maxBytes = maxBytes;
    // One byte more than the most taken tells a file that grew past it.
    fShared->bytes = new (std::nothrow) uint8[maxBytes + 1];
    if (std::strlen(path) >= sizeof fShared->path) {
        fShared->error = ENAMETOOLONG;
    } else if (fShared->bytes != nullptr) {
        std::memcpy(fShared->path, path, std::strlen(path) + 1);
        fShared->finished = AboveStandardDescriptors(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (fShared->finished < 0)
            fShared->error = errno;
    }
    if (fShared->finished >= 0) {
        pthread_attr_t attributes;
        int failure = pthread_attr_init(&attributes);
        if (failure == 0) {
            pthread_attr_setstacksize(&attributes, kStackBytes);
            failure = pthread_create(&fThread, &attributes, Read, fShared);
            pthread_attr_destroy(&attributes);
        }
        fRunning = failure == 0;
        if (!fRunning)
            fShared->error = failure;
    }
    if (!fRunning) {
        fShared->holders = 1;
        fShared->outcome = Outcome::kFailed;
        fOutcome = Outcome::kFailed;
    }
}

SmallFileRead::~SmallFileRead() {
    if (fRunning) {
        if (fShared->done.load(std::memory_order_acquire))
            pthread_join(fThread, nullptr);
        else
            pthread_detach(fThread);
    }
    if (fShared != nullptr)
        Release(fShared);
}

SmallFileRead::Outcome SmallFileRead::Wait(const Deadline& deadline) {
    if (!fRunning)
        return fOutcome;
    const ErrnoKeeper keep;
    deadline.WaitReadable(fShared->finished);
    if (fShared->done.load(std::memory_order_acquire)) {
        pthread_join(fThread, nullptr);
        fRunning = false;
        fOutcome = fShared->outcome;
    } else {
        fOutcome = Outcome::kLate;
    }
    return fOutcome;
}

const uint8* SmallFileRead::Bytes() const {
    return fOutcome == Outcome::kRead ? fShared->bytes : nullptr;
}

size_t SmallFileRead::Size() const {
    return fOutcome == Outcome::kRead ? fShared->length : 0;
}

int SmallFileRead::Error() const {
    if (fShared == nullptr)
        return ENOMEM;
    return fOutcome == Outcome::kLate ? ETIMEDOUT : fShared->error;
}

mode_t SmallFileRead::FileType() const {
    return fOutcome == Outcome::kNotRegular ? fShared->type : 0;
}

dev_t SmallFileRead::Device() const {
    return fOutcome == Outcome::kNotRegular ? fShared->device : 0;
}

int64 SmallFileRead::FileSize() const {
    return fOutcome == Outcome::kTooLarge ? fShared->size : 0;
}

void SmallFileRead::Release(Shared* shared) {
    if (shared->holders.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (shared->finished >= 0)
        close(shared->finished);
    delete[] shared->bytes;
    delete shared;
}

void* SmallFileRead::Read(void* raw) {
    auto* shared = static_cast<Shared*>(raw);
    const size_t most = shared->maxBytes;
    // What the file is, before anything opens it: opening a device may do more than reading it.
    auto judge = [shared, most](const struct stat& status) {
        if (!S_ISREG(status.st_mode)) {
            shared->outcome = Outcome::kNotRegular;
            shared->type = status.st_mode & S_IFMT;
            shared->device = status.st_rdev;
            return false;
        }
        if (uint64(status.st_size) > most) {
            shared->outcome = Outcome::kTooLarge;
            shared->size = status.st_size;
            return false;
        }
        return true;
    };
    auto failed = [shared](int error) {
        shared->error = error;
        shared->outcome =
            error == ENOENT || error == ENOTDIR ? Outcome::kMissing : Outcome::kFailed;
    };
    struct stat status;
    if (stat(shared->path, &status) != 0) {
        failed(errno);
    } else if (judge(status)) {
        // Non-blocking, in case another file took its place since.
        const int fd = open(shared->path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            failed(errno);
        } else {
            if (fstat(fd, &status) != 0) {
                failed(errno);
            } else if (judge(status)) {
                shared->outcome = Outcome::kRead;
                while (shared->length <= most) {
                    const ssize_t got =
                        read(fd, shared->bytes + shared->length, most + 1 - shared->length);
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got < 0) {
                        failed(errno);
                        break;
                    }
                    if (got == 0)
                        break;
                    shared->length += size_t(got);
                }
                if (shared->outcome == Outcome::kRead && shared->length > most) {
                    // It grew as it was read.
                    shared->outcome = Outcome::kTooLarge;
                    shared->size = int64(shared->length);
                }
            }
            close(fd);
        }
    }
    shared->done.store(true, std::memory_order_release);
    const uint64_t one = 1;
    while (write(shared->finished, &one, sizeof one) < 0 && errno == EINTR) {
    }
    Release(shared);
    return nullptr;
}
