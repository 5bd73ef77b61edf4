#pragma once

#include <SupportDefs.h>

#include "Deadline.h"

struct wl_display;

// A connection to a Wayland compositor. Every wait on the compositor is bounded by a deadline,
// and nothing here ever ends the process: a connection the compositor refuses, drops or ends
// with a protocol error stays an object that says so. Failures leave errno as the cause:
// what the socket gave (ENOENT, ECONNREFUSED, EACCES, EPIPE), EPROTO for a protocol error,
// ETIMEDOUT past the deadline, ENOMEM. The socket is never one of the standard descriptors 0-2,
// so nothing the process writes to its standard output or error can reach the compositor.
// Each failure also writes the operator's line naming it (LogFailure), once a connection.
class WaylandConnection {
public:
    // Connects to the socket name gives: an absolute path as it stands, any other name under
    // XDG_RUNTIME_DIR, as Wayland clients do. name must outlive the connection.
    WaylandConnection(const char* name, const Deadline& deadline);
    // Takes a socket already connected to a compositor, off the standard descriptors, whose
    // name is given for the operator's lines; the connection closes it.
    WaylandConnection(int fd, const char* name);
    ~WaylandConnection();

    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    // B_OK once connected; otherwise the status the connection failed with, errno as then.
    status_t InitCheck() const { return fStatus; }

    wl_display* Get() const { return fDisplay; }
    // The compositor's name as given, for the operator's lines.
    const char* Name() const { return fName; }

    // Sends the requests made so far and handles events until *done holds. B_OK then; a
    // failure status with errno set when the connection breaks or the deadline passes first.
    status_t DispatchUntil(const bool* done, const Deadline& deadline);

    // Handles every event the compositor sends in answer to the requests made so far.
    status_t Roundtrip(const Deadline& deadline);

    // Sends the requests made so far, handles what has come, and waits until the compositor
    // sends more or the moment passes: B_OK once something more was handled, B_TIMED_OUT
    // (errno ETIMEDOUT) when nothing came by then, which is no failure of the connection and
    // gets no operator's line; the connection's failures as DispatchUntil gives them. For a
    // wait on something that may never come, such as a change of a still screen.
    status_t WaitForEvents(const Deadline& until);

    // The failure status for the state the display is in, with errno set to its cause.
    status_t Failure();

    // For the listeners, which can not fail: the compositor sent a value or an event that does
    // not fit what it describes. The dispatch that handled it fails with B_IO_ERROR (errno
    // EPROTO) and the operator's line, the text of the first refusal; so does every one after.
    void Refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    void Adopt(int fd);
    // B_OK, or the failure of a refusal made while dispatching.
    status_t Refusal();
    status_t Flush(const Deadline& deadline);
    // With quiet, a deadline passed is B_TIMED_OUT without the operator's line.
    status_t DispatchOnce(const Deadline& deadline, bool quiet = false);
    // Returns status, errno as it is, after the operator's line for the first failure.
    status_t Broken(status_t status);

    wl_display* fDisplay = nullptr;
    status_t fStatus = B_NO_INIT;
    bool fReported = false;
    const char* fName;
    char fRefusal[200] = {};
    bool fRefused = false;
};
