#pragma once

#include <unistd.h>

#include <utility>

// An open file descriptor, closed with the object unless handed on first.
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

private:
    void Reset() {
        if (fFd >= 0)
            close(fFd);
        fFd = -1;
    }

    int fFd = -1;
};
