#include "DisplayProxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// X servers on Linux listen on an abstract socket of this name, which clients try first.
std::string SocketName(int display) {
    return "/tmp/.X11-unix/X" + std::to_string(display);
}

socklen_t AbstractAddress(const std::string& name, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path + 1, name.data(), name.size());
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

socklen_t PathAddress(const std::string& name, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, name.data(), name.size());
    return socklen_t(sizeof *address);
}

int ConnectTo(const std::string& name) {
    for (auto address : {AbstractAddress, PathAddress}) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_un where;
        socklen_t length = address(name, &where);
        if (connect(fd, reinterpret_cast<sockaddr*>(&where), length) == 0)
            return fd;
        close(fd);
    }
    return -1;
}

bool SendAll(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= size_t(sent);
    }
    return true;
}

bool ReceiveAll(int fd, char* bytes, size_t size) {
    while (size > 0) {
        ssize_t got = recv(fd, bytes, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

size_t Padded(size_t length) {
    return (length + 3) / 4 * 4;
}

// The 16-bit field at the offset, in the byte order the client's first byte names.
size_t Field(const char* bytes, size_t offset, bool msbFirst) {
    auto hi = uint8_t(bytes[offset + (msbFirst ? 0 : 1)]);
    auto lo = uint8_t(bytes[offset + (msbFirst ? 1 : 0)]);
    return size_t(hi) << 8 | lo;
}

}  // namespace

DisplayProxy::DisplayProxy(const std::string& serverDisplay, Mode mode)
    : fServerSocket(SocketName(std::atoi(serverDisplay.c_str() + 1))), fMode(mode) {
    // Only the abstract socket: it takes the display number from servers as well, and leaves
    // no file behind. Far above the numbers Xvfb picks for itself.
    for (int n = 5000 + getpid() % 1000; n < 7000 && fListener < 0; n++) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        sockaddr_un address;
        socklen_t length = AbstractAddress(SocketName(n), &address);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 16) == 0) {
            fListener = fd;
            fDisplay = ":" + std::to_string(n);
        } else {
            close(fd);
        }
    }
    if (fListener < 0 || pipe2(fStop, O_CLOEXEC) != 0)
        throw std::runtime_error("can not set up the proxy display");
    fThread = std::thread([this] { Serve(); });
}

DisplayProxy::~DisplayProxy() {
    char stop = 0;
    (void)!write(fStop[1], &stop, 1);
    fThread.join();
    close(fStop[0]);
    close(fStop[1]);
    close(fListener);
}

std::string DisplayProxy::ClientBytes() const {
    std::lock_guard<std::mutex> hold(fLock);
    return fClientBytes;
}

void DisplayProxy::Serve() {
    while (true) {
        pollfd fds[2] = {{fListener, POLLIN, 0}, {fStop[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents == 0)
            continue;
        int client = accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        fConnections++;
        int server = ConnectTo(fServerSocket);
        if (server >= 0) {
            if (fMode == Mode::kForward)
                Forward(client, server);
            else
                StopReadingAfterSetup(client, server);
            close(server);
        }
        close(client);
    }
}

void DisplayProxy::Forward(int client, int server) {
    while (true) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {fStop[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            return;
        if (fds[2].revents != 0)
            return;
        for (int i = 0; i < 2; i++) {
            if (fds[i].revents == 0)
                continue;
            char chunk[65536];
            ssize_t got = recv(fds[i].fd, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            if (i == 0) {
                std::lock_guard<std::mutex> hold(fLock);
                fClientBytes.append(chunk, size_t(got));
            }
            if (!SendAll(i == 0 ? server : client, chunk, size_t(got)))
                return;
        }
    }
}

void DisplayProxy::StopReadingAfterSetup(int client, int server) {
    // The setup request: 12 bytes, then the authorization name and data, each padded to 4.
    char request[12];
    if (!ReceiveAll(client, request, sizeof request))
        return;
    bool msbFirst = request[0] == 'B';
    std::string setup(request, sizeof request);
    setup.resize(sizeof request + Padded(Field(request, 6, msbFirst)) +
                 Padded(Field(request, 8, msbFirst)));
    if (!ReceiveAll(client, &setup[sizeof request], setup.size() - sizeof request) ||
        !SendAll(server, setup.data(), setup.size()))
        return;
    {
        std::lock_guard<std::mutex> hold(fLock);
        fClientBytes += setup;
    }
    // The reply: 8 bytes, then as many 4-byte units as its length field says.
    char head[8];
    if (!ReceiveAll(server, head, sizeof head))
        return;
    std::string reply(head, sizeof head);
    reply.resize(sizeof head + 4 * Field(head, 6, msbFirst));
    if (!ReceiveAll(server, &reply[sizeof head], reply.size() - sizeof head))
        return;
    // Reading stops before the client holds the whole reply, so its next request can only
    // meet a connection that takes no bytes. The rest stays open: the client learns of the
    // end by writing, not by reading first.
    shutdown(client, SHUT_RD);
    if (!SendAll(client, reply.data(), reply.size()))
        return;
    // Until the client is gone: POLLHUP once it closes its end.
    for (int waited = 0; waited < 100; waited++) {
        pollfd fds[2] = {{client, 0, 0}, {fStop[0], POLLIN, 0}};
        if (poll(fds, 2, 100) < 0 && errno != EINTR)
            return;
        if (fds[0].revents != 0 || fds[1].revents != 0)
            return;
    }
}
