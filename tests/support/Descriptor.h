#pragma once

#include <unistd.h>

// A file descriptor, closed with the object.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fFd(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fFd; }
    void Reset(int fd = -1) {
        if (fFd >= 0)
            close(fFd);
        fFd = fd;
    }

private:
    int fFd;
};
