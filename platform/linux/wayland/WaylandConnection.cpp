#include "WaylandConnection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <wayland-client.h>

#include "ErrnoKeeper.h"
#include "FailureLog.h"
#include "FileDescriptor.h"
#include "PipeSignalBlock.h"
#include "StandardDescriptors.h"
#include "WaylandClientLibrary.h"

namespace {

// libwayland writes its complaints to standard error, which is the web server's log; the
// failure already reaches the error page through errno.
void QuietLog(const char*, va_list) {}

// The socket's address: name itself when absolute, else under XDG_RUNTIME_DIR. False with
// errno ENOENT for a relative name without an absolute XDG_RUNTIME_DIR, as libwayland gives
// (a web server clears the environment), ENAMETOOLONG when it does not fit, each after the
// operator's line.
bool SocketAddress(const char* name, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    const char* directory = "";
    const char* separator = "";
    if (name[0] != '/') {
        directory = std::getenv("XDG_RUNTIME_DIR");
        if (directory == nullptr || directory[0] != '/') {
            if (directory == nullptr)
                LogFailure(
                    "can not connect to compositor %s: a relative name needs "
                    "XDG_RUNTIME_DIR, which is not set; give the socket's absolute path",
                    name);
            else
                LogFailure(
                    "can not connect to compositor %s: a relative name needs an absolute "
                    "XDG_RUNTIME_DIR, not \"%s\"",
                    name, directory);
            errno = ENOENT;
            return false;
        }
        separator = "/";
    }
    const size_t length = std::strlen(directory) + std::strlen(separator) + std::strlen(name);
    if (length >= sizeof address->sun_path) {
        errno = ENAMETOOLONG;
        LogFailure("can not connect to compositor %s: %s", name, std::strerror(errno));
        return false;
    }
    std::strcat(std::strcat(std::strcpy(address->sun_path, directory), separator), name);
    return true;
}

// A non-blocking connection to the socket at address, or -1 with errno. Connecting to a local
// socket is done at once or refused; only a compositor whose queue of new connections is full
// (it accepts none) makes it wait, and then it is tried again until the deadline.
FileDescriptor ConnectTo(const sockaddr_un& address, const Deadline& deadline) {
    FileDescriptor fd(
        AboveStandardDescriptors(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)));
    if (fd.Get() < 0)
        return fd;
    while (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            fd.Reset();
            return fd;
        }
        if (deadline.HasPassed()) {
            errno = ETIMEDOUT;
            fd.Reset();
            return fd;
        }
        const timespec pause = {0, 5000000};
        nanosleep(&pause, nullptr);
    }
    return fd;
}

double Seconds(int64 milliseconds) {
    return double(milliseconds) / 1000;
}

// A connection to the compositor's socket, or -1 with errno after the operator's line.
int ConnectSocket(const char* name, const Deadline& deadline) {
    sockaddr_un address;
    if (!SocketAddress(name, &address))
        return -1;
    FileDescriptor fd = ConnectTo(address, deadline);
    if (fd.Get() >= 0)
        return fd.Release();
    if (errno == ETIMEDOUT)
        LogFailure("compositor %s did not take the connection within %g s", name,
                   Seconds(Deadline::kCaptureMilliseconds));
    else
        LogFailure("can not connect to compositor %s: %s", name, std::strerror(errno));
    return -1;
}

void Done(void* data, wl_callback*, uint32) {
    *static_cast<bool*>(data) = true;
}

const wl_callback_listener kSyncListener = {Done};

}  // namespace

WaylandConnection::WaylandConnection(const char* name, const Deadline& deadline) : fName(name) {
    HoldStandardDescriptors();
    if (LoadWaylandClient() != B_OK) {
        fStatus = B_IO_ERROR;
        fReported = true;
        return;
    }
    wl_log_set_handler_client(QuietLog);
    PipeSignalBlock quiet;
    const int fd = ConnectSocket(name, deadline);
    if (fd < 0) {
        fStatus = errno == ETIMEDOUT ? B_TIMED_OUT : B_IO_ERROR;
        fReported = true;
        return;
    }
    Adopt(fd);
}

WaylandConnection::WaylandConnection(int fd, const char* name) : fName(name) {
    wl_log_set_handler_client(QuietLog);
    Adopt(fd);
}

void WaylandConnection::Adopt(int fd) {
    // Takes the socket, and closes it when it fails.
    fDisplay = wl_display_connect_to_fd(fd);
    if (fDisplay == nullptr) {
        fStatus = errno == ENOMEM ? B_NO_MEMORY : B_IO_ERROR;
        if (fStatus == B_NO_MEMORY)
            LogFailure("no memory to connect to compositor %s", fName);
        else
            LogFailure("can not connect to compositor %s: %s", fName, std::strerror(errno));
        fReported = true;
        return;
    }
    fStatus = B_OK;
}

WaylandConnection::~WaylandConnection() {
    if (fDisplay == nullptr)
        return;
    // The error page describes errno after the capture has been given up.
    const ErrnoKeeper keep;
    wl_display_disconnect(fDisplay);
}

status_t WaylandConnection::Failure() {
    const int error = fDisplay != nullptr ? wl_display_get_error(fDisplay) : 0;
    if (error != 0)
        errno = error;
    if (errno == ETIMEDOUT)
        return Broken(B_TIMED_OUT);
    if (errno == ENOMEM)
        return Broken(B_NO_MEMORY);
    return Broken(B_IO_ERROR);
}

status_t WaylandConnection::Broken(status_t status) {
    if (fReported)
        return status;
    fReported = true;
    const int error = errno;
    if (error == ETIMEDOUT) {
        LogFailure("compositor %s did not answer within %g s", fName,
                   Seconds(Deadline::kCaptureMilliseconds));
    } else if (error == ENOMEM) {
        LogFailure("no memory for the conversation with compositor %s", fName);
    } else if (error == EPROTO && fDisplay != nullptr) {
        const wl_interface* interface = nullptr;
        const uint32 code = wl_display_get_protocol_error(fDisplay, &interface, nullptr);
        LogFailure("compositor %s ended the connection with protocol error %u on %s", fName,
                   unsigned(code), interface != nullptr ? interface->name : "an unknown object");
    } else if (error == EPIPE || error == ECONNRESET) {
        LogFailure("compositor %s closed the connection", fName);
    } else {
        LogFailure("the connection to compositor %s failed: %s", fName, std::strerror(error));
    }
    return status;
}

void WaylandConnection::Refuse(const char* format, ...) {
    if (fRefused)
        return;
    fRefused = true;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(fRefusal, sizeof fRefusal, format, arguments);
    va_end(arguments);
}

status_t WaylandConnection::Refusal() {
    if (!fRefused)
        return B_OK;
    errno = EPROTO;
    if (!fReported) {
        fReported = true;
        LogFailure("%s", fRefusal);
    }
    return B_IO_ERROR;
}

status_t WaylandConnection::Flush(const Deadline& deadline) {
    while (wl_display_flush(fDisplay) < 0) {
        if (errno != EAGAIN)
            return Failure();
        // The socket is full: the compositor reads slower than this process writes.
        const status_t status = deadline.WaitWritable(wl_display_get_fd(fDisplay));
        if (status != B_OK)
            return Broken(status);
    }
    return B_OK;
}

// Reads what the compositor sent, waiting for it no longer than the deadline, and handles it.
status_t WaylandConnection::DispatchOnce(const Deadline& deadline, bool quiet) {
    while (wl_display_prepare_read(fDisplay) != 0) {
        if (wl_display_dispatch_pending(fDisplay) < 0)
            return Failure();
    }
    status_t status = Flush(deadline);
    if (status == B_OK)
        status = deadline.WaitReadable(wl_display_get_fd(fDisplay));
    if (status != B_OK) {
        {
            const ErrnoKeeper keep;
            wl_display_cancel_read(fDisplay);
        }
        if (quiet && status == B_TIMED_OUT)
            return status;
        return Broken(status);
    }
    if (wl_display_read_events(fDisplay) < 0 || wl_display_dispatch_pending(fDisplay) < 0)
        return Failure();
    return B_OK;
}

status_t WaylandConnection::DispatchUntil(const bool* done, const Deadline& deadline) {
    if (fDisplay == nullptr)
        return fStatus;
    PipeSignalBlock quiet;
    if (status_t status = Refusal(); status != B_OK)
        return status;
    // Events already queued may settle it without a wait.
    if (wl_display_dispatch_pending(fDisplay) < 0)
        return Failure();
    while (!*done) {
        if (status_t status = Refusal(); status != B_OK)
            return status;
        const status_t status = DispatchOnce(deadline);
        if (status != B_OK)
            return status;
    }
    return Refusal();
}

status_t WaylandConnection::Roundtrip(const Deadline& deadline) {
    if (fDisplay == nullptr)
        return fStatus;
    bool done = false;
    wl_callback* callback = wl_display_sync(fDisplay);
    if (callback == nullptr)
        return Failure();
    wl_callback_add_listener(callback, &kSyncListener, &done);
    const status_t status = DispatchUntil(&done, deadline);
    wl_callback_destroy(callback);
    return status;
}

status_t WaylandConnection::WaitForEvents(const Deadline& until) {
    if (fDisplay == nullptr)
        return fStatus;
    PipeSignalBlock quiet;
    if (status_t status = Refusal(); status != B_OK)
        return status;
    if (wl_display_dispatch_pending(fDisplay) < 0)
        return Failure();
    if (status_t status = Refusal(); status != B_OK)
        return status;
    // A compositor that stops reading fails as one that stops answering does, at the capture's
    // deadline, however short the wait.
    if (status_t status = Flush(Deadline::FromNow(Deadline::kCaptureMilliseconds)); status != B_OK)
        return status;
    const status_t status = DispatchOnce(until, true);
    if (status != B_OK)
        return status;
    return Refusal();
}
