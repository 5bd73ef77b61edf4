#include "XHandshake.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "ErrnoKeeper.h"
#include "StandardDescriptors.h"

namespace {

constexpr uint8 kSetupFailed = 0;
constexpr uint8 kSetupSuccess = 1;
constexpr uint8 kSetupAuthenticate = 2;
constexpr size_t kRequestHead = 12;
constexpr size_t kAnswerHead = 8;
// The relay thread only waits in poll and copies.
constexpr size_t kRelayStackBytes = size_t(256) << 10;

size_t Padding(size_t length) {
    return (4 - length % 4) % 4;
}

status_t SendAll(int fd, const uint8* bytes, size_t size, const Deadline& deadline) {
    while (size > 0) {
        const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes += sent;
            size -= size_t(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const status_t waited = deadline.WaitWritable(fd);
            if (waited != B_OK)
                return waited;
            continue;
        }
        return B_IO_ERROR;
    }
    return B_OK;
}

// End-of-file, a reset or a hang-up before the last byte are all ECONNRESET.
status_t ReceiveAll(int fd, uint8* bytes, size_t size, const Deadline& deadline) {
    bool hungUp = false;
    while (size > 0) {
        const ssize_t got = recv(fd, bytes, size, MSG_DONTWAIT);
        if (got > 0) {
            bytes += got;
            size -= size_t(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !hungUp) {
            const status_t waited = deadline.WaitReadable(fd);
            if (waited == B_TIMED_OUT)
                return B_TIMED_OUT;
            hungUp = waited != B_OK;
            continue;
        }
        if (got == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EPIPE)
            errno = ECONNRESET;
        return B_IO_ERROR;
    }
    return B_OK;
}

void Printable(const uint8* bytes, size_t size, SetupAnswer* answer) {
    while (size > 0 && (bytes[size - 1] <= ' ' || bytes[size - 1] >= 0x7f)) size--;
    if (size > sizeof answer->reason - 1)
        size = sizeof answer->reason - 1;
    for (size_t i = 0; i < size; i++)
        answer->reason[i] = bytes[i] >= ' ' && bytes[i] < 0x7f ? char(bytes[i]) : '?';
    answer->reason[size] = '\0';
}

// The protocol gives a refusal no code, only the server's words; these are the X server's own
// for what is not a matter of access.
int RefusalError(const char* reason) {
    if (std::strcmp(reason, "Maximum number of clients reached") == 0)
        return EUSERS;
    if (std::strcmp(reason, "Protocol version mismatch") == 0 ||
        std::strcmp(reason, "Bad length") == 0)
        return EPROTO;
    return EACCES;
}

// What the relay thread needs: the pair's end xcb does not hold and the answer to give it.
struct Relay {
    int end;
    const uint8* setup;
    size_t size;
    Deadline deadline;
};

// xcb takes what it finds to read while it sends for a reply, so the answer may come only once
// its own setup request, sent without a cookie, has come through; that request is dropped.
void* RelaySetup(void* raw) {
    const Relay* relay = static_cast<const Relay*>(raw);
    uint8 request[kRequestHead];
    if (ReceiveAll(relay->end, request, sizeof request, relay->deadline) != B_OK ||
        SendAll(relay->end, relay->setup, relay->size, relay->deadline) != B_OK) {
        // xcb reads end-of-file and gives up.
        shutdown(relay->end, SHUT_RDWR);
    }
    return nullptr;
}

// xcb reads the server's answer from one end of a socket pair, given it by a thread of the
// handshake's own, and then the server's socket takes the place of xcb's descriptor, under the
// same number: xcb goes on with the server as if it had shaken hands itself.
status_t HandOver(FileDescriptor socket, const uint8* setup, size_t size, const Deadline& deadline,
                  xcb_connection_t** connection) {
    // As xcb would have made its own socket: non-blocking and closed on exec.
    const int flags = fcntl(socket.Get(), F_GETFL);
    if (flags < 0 || fcntl(socket.Get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return B_IO_ERROR;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return B_IO_ERROR;
    // xcb's end becomes the connection's number: never a standard descriptor's.
    FileDescriptor relayEnd(AboveStandardDescriptors(ends[1]));
    FileDescriptor xcbEnd(AboveStandardDescriptors(ends[0]));
    if (xcbEnd.Get() < 0 || relayEnd.Get() < 0)
        return B_IO_ERROR;
    Relay relay = {relayEnd.Get(), setup, size, deadline};
    pthread_attr_t attributes;
    pthread_t thread;
    int failure = pthread_attr_init(&attributes);
    if (failure == 0) {
        pthread_attr_setstacksize(&attributes, kRelayStackBytes);
        failure = pthread_create(&thread, &attributes, RelaySetup, &relay);
        pthread_attr_destroy(&attributes);
    }
    if (failure != 0) {
        errno = failure;
        return B_IO_ERROR;
    }
    xcb_connection_t* made = xcb_connect_to_fd(xcbEnd.Release(), nullptr);
    pthread_join(thread, nullptr);
    if (xcb_connection_has_error(made) != 0) {
        // The relay gave up at the deadline, or xcb found no memory.
        const bool late = deadline.HasPassed();
        xcb_disconnect(made);
        errno = late ? ETIMEDOUT : ENOMEM;
        return late ? B_TIMED_OUT : B_IO_ERROR;
    }
    if (dup3(socket.Get(), xcb_get_file_descriptor(made), O_CLOEXEC) < 0) {
        const ErrnoKeeper keep;
        xcb_disconnect(made);
        return B_IO_ERROR;
    }
    *connection = made;
    return B_OK;
}

}  // namespace

status_t ShakeHands(FileDescriptor socket, const XAuthority& cookie, const Deadline& deadline,
                    xcb_connection_t** connection, SetupAnswer* answer) {
    *connection = nullptr;
    *answer = {};
    const int fd = socket.Get();
    const size_t nameLength = cookie.Found() ? sizeof XAuthority::kName - 1 : 0;
    const size_t dataLength = cookie.Found() ? cookie.DataLength() : 0;
    const size_t nameAt = kRequestHead;
    const size_t dataAt = nameAt + nameLength + Padding(nameLength);
    const size_t requestSize = dataAt + dataLength + Padding(dataLength);
    std::unique_ptr<uint8[]> request(new (std::nothrow) uint8[requestSize]());
    if (request == nullptr) {
        errno = ENOMEM;
        return B_IO_ERROR;
    }
    // The byte order of this machine, as xcb asks for; protocol 11.0.
    request[0] = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 'l' : 'B';
    const uint16 fields[] = {11, 0, uint16(nameLength), uint16(dataLength)};
    std::memcpy(&request[2], fields, sizeof fields);
    if (cookie.Found()) {
        std::memcpy(&request[nameAt], XAuthority::kName, nameLength);
        if (dataLength > 0)
            std::memcpy(&request[dataAt], cookie.Data(), dataLength);
    }
    const status_t sent = SendAll(fd, request.get(), requestSize, deadline);
    if (sent == B_TIMED_OUT)
        return B_TIMED_OUT;
    // A server that refuses may close before it has read the whole request, which fails the
    // send; its answer can still be there to read.
    uint8 head[kAnswerHead];
    const status_t got = ReceiveAll(fd, head, sizeof head, deadline);
    if (got != B_OK)
        return got;

    uint16 words;
    std::memcpy(&words, head + 6, sizeof words);
    const size_t size = kAnswerHead + size_t(words) * 4;
    std::unique_ptr<uint8[]> whole(new (std::nothrow) uint8[size]);
    if (whole == nullptr) {
        errno = ENOMEM;
        return B_IO_ERROR;
    }
    std::memcpy(whole.get(), head, sizeof head);
    const status_t rest = ReceiveAll(fd, whole.get() + kAnswerHead, size - kAnswerHead, deadline);
    if (rest != B_OK)
        return rest;

    answer->status = head[0];
    const uint8* reason = whole.get() + kAnswerHead;
    switch (head[0]) {
        case kSetupSuccess:
            // xcb reads the fixed part of the setup before anything checks the counts in it.
            if (size < sizeof(xcb_setup_t)) {
                errno = EPROTO;
                return B_IO_ERROR;
            }
            return HandOver(std::move(socket), whole.get(), size, deadline, connection);
        case kSetupFailed:
            Printable(reason, std::min<size_t>(head[1], size - kAnswerHead), answer);
            errno = RefusalError(answer->reason);
            return B_NOT_ALLOWED;
        case kSetupAuthenticate:
            Printable(reason, size - kAnswerHead, answer);
            errno = EACCES;
            return B_NOT_ALLOWED;
        default:
            errno = EPROTO;
            return B_IO_ERROR;
    }
}
