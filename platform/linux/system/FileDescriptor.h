#pragma once

#include <unistd.h>

#include <utility>

#include "ErrnoKeeper.h"

// An open file descriptor, closed with the object unless handed on first. Closing leaves errno
// as it was: it is cleanup after the step that failed, whose cause errno names.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fFd(fd) {}
    ~FileDescriptor() { Reset(); }

    FileDescriptor(FileDescriptor&& other) noexcept : fFd(std::exchange(other.fFd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        Reset();
        fFd = std::exchange(other.fFd, -1);
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fFd; }
    // Gives the descriptor up to a new owner, which will close it.
    int Release() { return std::exchange(fFd, -1); }
    // Closes the descriptor held, if any, and holds fd.
    void Reset(int fd = -1) {
        if (fFd >= 0) {
            const ErrnoKeeper keep;
            close(fFd);
        }
        fFd = fd;
    }

private:
    int fFd = -1;
};
