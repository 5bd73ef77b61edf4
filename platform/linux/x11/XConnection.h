#pragma once

#include <memory>

#include <SupportDefs.h>
#include <xcb/xcb.h>

#include "Deadline.h"
#include "DeadlineWatch.h"
#include "XAuthority.h"
#include "XExtensions.h"
#include "XReply.h"

// A connection to the X server and what it says about its default screen. A connection that
// fails stays an object: InitCheck() tells why, errno names the cause, and nothing here ever
// ends the process. The connection's socket is never one of the standard descriptors 0-2, so
// nothing the process writes to its standard output or error can reach the server.
//
// Every wait on the server is bounded by the connection's deadline: the connect and the
// handshake, and each reply after them, which is only ever waited for in Await, polling the
// socket; a watch on the socket ends the waits xcb makes on its own. Once a deadline has passed
// the connection counts as broken, since replies may still be on their way; a caller that keeps
// connections open makes a new one.
class XConnection {
public:
    // Connects to the display DISPLAY names, or to ":0" when it is unset (web servers clear the
    // environment of the programs they start), within the milliseconds given.
    explicit XConnection(int64 milliseconds = Deadline::kCaptureMilliseconds);
    explicit XConnection(const char* displayName,
                         int64 milliseconds = Deadline::kCaptureMilliseconds);
    // Shakes hands over a socket already connected to a server, for screen `screen`; the
    // connection owns the socket from here.
    XConnection(int socket, int screen, int64 milliseconds);
    // Leaves errno as it was: the error page may yet describe it.
    ~XConnection();

    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // A new deadline, this many milliseconds from now, for the round trips that follow: for a
    // connection kept open across captures, each capture its own.
    void SetDeadline(int64 milliseconds);
    // No deadline until the next SetDeadline: for a connection kept open, between captures,
    // when nothing is asked of the server. The running waits' deadlines stand.
    void ClearDeadline();

    // B_OK; B_TIMED_OUT when the server did not answer in time; B_NO_INIT when it can not be
    // reached, refuses the connection or describes no usable screen.
    status_t InitCheck() const { return fStatus; }
    // Whether the connection is up now: it breaks for good on an I/O error or at a deadline.
    bool IsAlive() const;

    // Sends what is queued and waits, within the deadline, for the reply to the request.
    // B_OK with the reply; B_ERROR when the server answered with an error (in *error when
    // given); B_TIMED_OUT (errno ETIMEDOUT) at the deadline; B_IO_ERROR (errno EPIPE) when the
    // connection breaks. The last two are logged here, once for the connection.
    template <typename Reply, typename Cookie>
    status_t Await(Cookie cookie, XReply<Reply>* reply,
                   XReply<xcb_generic_error_t>* error = nullptr) {
        void* raw = nullptr;
        xcb_generic_error_t* rawError = nullptr;
        const status_t status = WaitForReply(cookie.sequence, &raw, &rawError);
        reply->reset(static_cast<Reply*>(raw));
        XReply<xcb_generic_error_t> failure(rawError);
        if (error != nullptr)
            *error = std::move(failure);
        return status;
    }

    // The display name as it was given, for messages.
    const char* Name() const { return fName; }
    xcb_connection_t* Get() const { return fConnection.get(); }
    xcb_window_t Root() const { return fRoot; }
    uint16 Width() const { return fWidth; }
    uint16 Height() const { return fHeight; }
    uint8 RootDepth() const { return fRootDepth; }
    const xcb_visualtype_t& RootVisual() const { return fRootVisual; }
    // The pixmap format of the root depth: bits a pixel and scanline padding.
    const xcb_format_t& RootPixmapFormat() const { return fRootFormat; }
    bool ImageMsbFirst() const { return fImageMsbFirst; }
    // The extensions the server offers, probed once for the connection.
    XExtensions& Extensions() { return fExtensions; }

private:
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const;
    };

    void Connect();
    void Handshake(int fd, int display, int screen, AuthorityFile& authority);
    status_t ReadSetup(int screenNumber);
    status_t WaitForReply(unsigned int sequence, void** reply, xcb_generic_error_t** error);
    // Marks the connection broken by the deadline or by the server, logs it once and sets
    // errno.
    status_t Broken(status_t status);

    char fName[128] = {};
    Deadline fDeadline;
    int64 fMilliseconds;
    std::unique_ptr<xcb_connection_t, Disconnect> fConnection;
    // After the connection, so that it stops before the socket closes.
    DeadlineWatch fWatch;
    status_t fStatus = B_NO_INIT;
    // Set once the connection broke: B_TIMED_OUT or B_IO_ERROR.
    status_t fBroken = B_OK;
    xcb_window_t fRoot = XCB_NONE;
    uint16 fWidth = 0;
    uint16 fHeight = 0;
    uint8 fRootDepth = 0;
    xcb_visualtype_t fRootVisual = {};
    xcb_format_t fRootFormat = {};
    bool fImageMsbFirst = false;
    XExtensions fExtensions;
};

// The protocol's name for an X error code ("BadMatch"), or "error N" for one it does not name.
const char* XErrorName(uint8 code, char (&unnamed)[16]);
