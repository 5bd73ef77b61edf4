#include "DisplaySocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "FileDescriptor.h"
#include "StandardDescriptors.h"

namespace {

constexpr int kFirstTcpPort = 6000;

bool MakeNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A blocking connect of a local socket waits while the server's queue is full, for as long as
// the send timeout allows; that is set to what is left of the deadline before each try.
int ConnectLocal(const sockaddr_un& address, socklen_t length, const Deadline& deadline) {
    FileDescriptor socketFd(
        AboveStandardDescriptors(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)));
    if (socketFd.Get() < 0)
        return -1;
    for (;;) {
        const int left = deadline.RemainingMilliseconds();
        if (left == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        const timeval timeout = {left / 1000, (left % 1000) * 1000};
        if (setsockopt(socketFd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
            return -1;
        if (connect(socketFd.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0)
            break;
        if (errno != EINTR && errno != EAGAIN)
            return -1;
    }
    if (!MakeNonBlocking(socketFd.Get()))
        return -1;
    return socketFd.Release();
}

socklen_t LocalAddress(const char* path, bool abstract, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    const size_t length = std::strlen(path);
    const size_t offset = abstract ? 1 : 0;
    if (offset + length >= sizeof address->sun_path)
        return 0;
    std::memcpy(address->sun_path + offset, path, length);
    return socklen_t(offsetof(sockaddr_un, sun_path) + offset + length + (abstract ? 0 : 1));
}

int ConnectLocalDisplay(const DisplayName& name, const Deadline& deadline) {
    sockaddr_un address;
    if (name.transport == DisplayName::Transport::kSocketPath) {
        const socklen_t length = LocalAddress(name.host, false, &address);
        if (length == 0) {
            errno = ENAMETOOLONG;
            return -1;
        }
        return ConnectLocal(address, length, deadline);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/.X11-unix/X%d", name.display);
    // Linux servers listen on an abstract socket of the file's name too; it needs no file
    // system, so it comes first. The file is tried when nothing listens there.
    const int fd = ConnectLocal(address, LocalAddress(path, true, &address), deadline);
    if (fd >= 0 || (errno != ECONNREFUSED && errno != ENOENT))
        return fd;
    return ConnectLocal(address, LocalAddress(path, false, &address), deadline);
}

struct FreeAddresses {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using Addresses = std::unique_ptr<addrinfo, FreeAddresses>;

// A request to the resolver that may outlive the wait for it: when it can not be cancelled,
// the resolver's thread still writes to it, so it is left to that thread, never freed.
struct Resolution {
    char port[12];
    addrinfo hints;
    gaicb request;
};

// Numeric addresses at once; names through the resolver's asynchronous call, waited for no
// longer than the deadline.
Addresses Resolve(const char* host, int port, const Deadline& deadline) {
    Resolution numeric = {};
    std::snprintf(numeric.port, sizeof numeric.port, "%d", port);
    numeric.hints.ai_socktype = SOCK_STREAM;
    numeric.hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, numeric.port, &numeric.hints, &found) == 0)
        return Addresses(found);

    auto* resolution = new (std::nothrow) Resolution(numeric);
    if (resolution == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    resolution->hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    resolution->request = {};
    resolution->request.ar_name = host;
    resolution->request.ar_service = resolution->port;
    resolution->request.ar_request = &resolution->hints;
    gaicb* list[] = {&resolution->request};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        delete resolution;
        errno = ENOMEM;
        return nullptr;
    }
    while (gai_error(&resolution->request) == EAI_INPROGRESS) {
        const int left = deadline.RemainingMilliseconds();
        if (left == 0)
            break;
        const timespec wait = {left / 1000, long(left % 1000) * 1000000};
        const gaicb* waiting[] = {&resolution->request};
        gai_suspend(waiting, 1, &wait);
    }
    if (gai_error(&resolution->request) == EAI_INPROGRESS) {
        const int cancelled = gai_cancel(&resolution->request);
        if (cancelled != EAI_ALLDONE) {
            if (cancelled == EAI_CANCELED)
                delete resolution;
            errno = ETIMEDOUT;
            return nullptr;
        }
    }
    const int result = gai_error(&resolution->request);
    Addresses addresses(resolution->request.ar_result);
    delete resolution;
    if (result != 0) {
        errno = result == EAI_MEMORY ? ENOMEM : result == EAI_SYSTEM ? errno : EHOSTUNREACH;
        return nullptr;
    }
    return addresses;
}

int ConnectTcp(const addrinfo& address, const Deadline& deadline) {
    FileDescriptor socketFd(AboveStandardDescriptors(socket(
        address.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol)));
    if (socketFd.Get() < 0)
        return -1;
    if (connect(socketFd.Get(), address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return -1;
        if (deadline.WaitWritable(socketFd.Get()) != B_OK && errno != EPIPE)
            return -1;
        int failure = 0;
        socklen_t length = sizeof failure;
        if (getsockopt(socketFd.Get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0)
            return -1;
        if (failure != 0) {
            errno = failure;
            return -1;
        }
    }
    // Requests are small and each waits for its reply: send them at once.
    const int on = 1;
    setsockopt(socketFd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socketFd.Release();
}

int ConnectTcpDisplay(const DisplayName& name, const Deadline& deadline) {
    Addresses addresses = Resolve(name.host, kFirstTcpPort + name.display, deadline);
    if (addresses == nullptr)
        return -1;
    int fd = -1;
    for (const addrinfo* address = addresses.get(); address != nullptr && fd < 0;
         address = address->ai_next) {
        fd = ConnectTcp(*address, deadline);
        if (fd < 0 && errno == ETIMEDOUT)
            break;
    }
    return fd;
}

}  // namespace

int ConnectDisplay(const DisplayName& name, const Deadline& deadline) {
    if (name.transport == DisplayName::Transport::kTcp)
        return ConnectTcpDisplay(name, deadline);
    return ConnectLocalDisplay(name, deadline);
}
