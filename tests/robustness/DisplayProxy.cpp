#include "DisplayProxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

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

// Sends bytes, the descriptors with their first part, as the client sent them.
bool SendWithDescriptors(int fd, const char* bytes, size_t size, const std::vector<int>& fds) {
    if (fds.empty())
        return SendAll(fd, bytes, size);
    iovec part = {const_cast<char*>(bytes), size};
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
    ssize_t sent;
    do {
        sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent <= 0)
        return false;
    return SendAll(fd, bytes + sent, size - size_t(sent));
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

// The 32-bit field at the offset, in the client's byte order.
uint32_t Field32(const std::string& bytes, size_t offset, bool msbFirst) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; i++)
        value = value << 8 | uint8_t(bytes[offset + (msbFirst ? i : 3 - i)]);
    return value;
}

void PutField32(std::string& bytes, size_t offset, uint32_t value, bool msbFirst) {
    for (size_t i = 0; i < 4; i++) bytes[offset + (msbFirst ? 3 - i : i)] = char(value >> (8 * i));
}

// Where one conversation stands, read from both sides: which requests ask about XFixes, and
// which replies answer them; the version answer is changed when asked to.
class XFixesVersionRewrite {
public:
    explicit XFixesVersionRewrite(bool rewrite) : fRewrite(rewrite) {}

    // The length of the first whole message in the client's bytes, or 0 while it is not whole.
    size_t ClientMessage(const std::string& bytes) {
        if (!fClientSetUp) {
            if (bytes.size() < 12)
                return 0;
            fMsbFirst = bytes[0] == 'B';
            const size_t length = 12 + Padded(Field(bytes.data(), 6, fMsbFirst)) +
                                  Padded(Field(bytes.data(), 8, fMsbFirst));
            if (bytes.size() < length)
                return 0;
            fClientSetUp = true;
            return length;
        }
        if (bytes.size() < 4)
            return 0;
        size_t units = Field(bytes.data(), 2, fMsbFirst);
        // BIG-REQUESTS: the length follows in 32 bits.
        if (units == 0) {
            if (bytes.size() < 8)
                return 0;
            units = Field32(bytes, 4, fMsbFirst);
        }
        const size_t length = std::max<size_t>(units * 4, 4);
        if (bytes.size() < length)
            return 0;
        fSequence++;
        const uint8_t opcode = uint8_t(bytes[0]);
        constexpr uint8_t kQueryExtension = 98, kGetImage = 73, kGetCursorImage = 4;
        fLastWasGetImage = opcode == kGetImage;
        fLastWasCursorImage = fOpcode != 0 && opcode == fOpcode && bytes[1] == kGetCursorImage;
        if (opcode == kQueryExtension && length >= 8 &&
            bytes.compare(8, Field(bytes.data(), 4, fMsbFirst), "XFIXES") == 0)
            fExtensionQuery = fSequence;
        else if (fOpcode != 0 && opcode == fOpcode && bytes[1] == 0)
            fVersionQuery = fSequence;
        return length;
    }

    // The length of the first whole message in the server's bytes, or 0 while it is not whole;
    // changes the version answer. True in *rewritten when it did.
    size_t ServerMessage(std::string& bytes, bool* rewritten) {
        *rewritten = false;
        if (!fServerSetUp) {
            if (bytes.size() < 8)
                return 0;
            const size_t length = 8 + 4 * Field(bytes.data(), 6, fMsbFirst);
            if (bytes.size() < length)
                return 0;
            fServerSetUp = true;
            return length;
        }
        if (bytes.size() < 32)
            return 0;
        const uint8_t type = uint8_t(bytes[0]) & 0x7f;
        constexpr uint8_t kReply = 1, kGenericEvent = 35;
        const size_t length =
            32 + (type == kReply || type == kGenericEvent ? 4 * size_t(Field32(bytes, 4, fMsbFirst))
                                                          : 0);
        if (bytes.size() < length)
            return 0;
        const size_t sequence = Field(bytes.data(), 2, fMsbFirst);
        if (type == kReply && fExtensionQuery != 0 && sequence == (fExtensionQuery & 0xffff)) {
            // present, then the major opcode
            if (bytes[8] != 0)
                fOpcode = uint8_t(bytes[9]);
            fExtensionQuery = 0;
        } else if (type == kReply && fRewrite && fVersionQuery != 0 &&
                   sequence == (fVersionQuery & 0xffff)) {
            PutField32(bytes, 8, 1, fMsbFirst);
            PutField32(bytes, 12, 0, fMsbFirst);
            fVersionQuery = 0;
            *rewritten = true;
        }
        return length;
    }

    // What the last whole message of the client's asked for.
    bool LastWasGetImage() const { return fLastWasGetImage; }
    bool LastWasCursorImage() const { return fLastWasCursorImage; }

private:
    bool fRewrite;
    bool fLastWasGetImage = false;
    bool fLastWasCursorImage = false;
    bool fClientSetUp = false;
    bool fServerSetUp = false;
    bool fMsbFirst = false;
    size_t fSequence = 0;
    size_t fExtensionQuery = 0;
    size_t fVersionQuery = 0;
    uint8_t fOpcode = 0;
};

}  // namespace

DisplayProxy::DisplayProxy(const std::string& serverDisplay, Mode mode)
    : fServerSocket(SocketName(std::atoi(serverDisplay.c_str() + 1))), fMode(mode) {
    // Only the abstract socket: it takes the display number from servers as well, and leaves
    // no file behind. Below the numbers the tests' servers take (XvfbServer).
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
            else if (fMode == Mode::kStopReadingAfterSetup)
                StopReadingAfterSetup(client, server);
            else
                ForwardMessages(client, server);
            close(server);
        }
        close(client);
    }
}

void DisplayProxy::Pump(
    int client, int server,
    const std::function<bool(int, const char*, size_t, const std::vector<int>&)>& take) {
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
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
            iovec part = {chunk, sizeof chunk};
            msghdr message = {};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            ssize_t got = recvmsg(fds[i].fd, &message, MSG_CMSG_CLOEXEC);
            if (got < 0 && errno == EINTR)
                continue;
            std::vector<int> passed;
            for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
                 header = CMSG_NXTHDR(&message, header)) {
                if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                    continue;
                const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t n = 0; n < count; n++) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(header) + n * sizeof(int), sizeof fd);
                    passed.push_back(fd);
                }
            }
            const bool more = got > 0 && take(i, chunk, size_t(got), passed);
            for (int fd : passed) close(fd);
            if (!more)
                return;
        }
    }
}

void DisplayProxy::Forward(int client, int server) {
    fTurns = 0;
    int last = 0;
    Pump(client, server,
         [&](int from, const char* chunk, size_t size, const std::vector<int>& fds) {
             if (from == 0) {
                 std::lock_guard<std::mutex> hold(fLock);
                 fClientBytes.append(chunk, size);
             } else if (last == 0) {
                 fTurns++;
             }
             last = from;
             return SendWithDescriptors(from == 0 ? server : client, chunk, size, fds);
         });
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

void DisplayProxy::ForwardMessages(int client, int server) {
    XFixesVersionRewrite rewrite(fMode == Mode::kXFixesVersion1);
    std::string fromClient, fromServer;
    bool frozen = false;
    Pump(client, server, [&](int i, const char* chunk, size_t size, const std::vector<int>&) {
        std::string& pending = i == 0 ? fromClient : fromServer;
        pending.append(chunk, size);
        // Whole messages only, each looked at before it goes on.
        while (true) {
            bool rewritten = false;
            const size_t length = i == 0 ? rewrite.ClientMessage(pending)
                                         : rewrite.ServerMessage(pending, &rewritten);
            if (length == 0)
                break;
            // The server's answers stop at the request; what the client sends still
            // reaches it, so no grab of the client's is left held.
            if (i == 0 && !frozen &&
                ((fMode == Mode::kFreezeAtGetImage && rewrite.LastWasGetImage()) ||
                 (fMode == Mode::kFreezeAtCursor && rewrite.LastWasCursorImage()))) {
                frozen = true;
                fFrozen++;
            }
            if (i == 1 && frozen) {
                pending.erase(0, length);
                continue;
            }
            if (rewritten)
                fVersionsRewritten++;
            if (!SendAll(i == 0 ? server : client, pending.data(), length))
                return false;
            pending.erase(0, length);
        }
        return true;
    });
}
