#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

// A file descriptor, closed with the object.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fFd(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fFd(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        Reset(other.Release());
        return *this;
    }

    int Get() const { return fFd; }
    void Reset(int fd = -1) {
        if (fFd >= 0)
            close(fFd);
        fFd = fd;
    }
    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(fFd, -1); }

private:
    int fFd;
};

// Both ends of a new pipe or Unix stream socket pair, each closed with the object.
struct DescriptorPair {
    enum Kind { kPipe, kSocketPair };

    // flags: a pipe's pipe2 flags, a socket pair's type flags. Throws when the kernel makes none.
    explicit DescriptorPair(Kind kind = kPipe, int flags = O_CLOEXEC) {
        int ends[2];
        if (kind == kPipe ? pipe2(ends, flags) != 0
                          : socketpair(AF_UNIX, SOCK_STREAM | flags, 0, ends) != 0)
            throw std::runtime_error(kind == kPipe ? "pipe failed" : "socketpair failed");
        read.Reset(ends[0]);
        write.Reset(ends[1]);
    }

    // A pipe's read end; a socket pair's first.
    Descriptor read;
    // A pipe's write end; a socket pair's second.
    Descriptor write;
};
