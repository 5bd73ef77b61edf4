#include "XConnection.h"

#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DisplayName.h"
#include "DisplaySocket.h"
#include "ErrnoKeeper.h"
#include "FailureLog.h"
#include "FileDescriptor.h"
#include "PipeSignalBlock.h"
#include "StandardDescriptors.h"
#include "XAuthority.h"
#include "XHandshake.h"

namespace {

const char* DisplayFromEnvironment() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && display[0] != '\0' ? display : ":0";
}

size_t Padded(size_t length) {
    return (length + 3) / 4 * 4;
}

// Whether every count in the setup the server sent stays within the bytes it sent: xcb's
// iterators trust the counts, and would read past the end of a setup whose counts lie.
bool SetupFits(const xcb_setup_t* setup) {
    const auto* begin = reinterpret_cast<const uint8*>(setup);
    const size_t size = 8 + 4 * size_t(setup->length);
    size_t at = sizeof(xcb_setup_t) + Padded(setup->vendor_len) +
                size_t(setup->pixmap_formats_len) * sizeof(xcb_format_t);
    for (int root = 0; root < setup->roots_len; root++) {
        if (at + sizeof(xcb_screen_t) > size)
            return false;
        const auto* screen = reinterpret_cast<const xcb_screen_t*>(begin + at);
        at += sizeof(xcb_screen_t);
        for (int depth = 0; depth < screen->allowed_depths_len; depth++) {
            if (at + sizeof(xcb_depth_t) > size)
                return false;
            const auto* entry = reinterpret_cast<const xcb_depth_t*>(begin + at);
            at += sizeof(xcb_depth_t) + size_t(entry->visuals_len) * sizeof(xcb_visualtype_t);
        }
    }
    return at <= size;
}

const xcb_screen_t* NthScreen(const xcb_setup_t* setup, int number) {
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup); it.rem > 0;
         xcb_screen_next(&it), number--) {
        if (number == 0)
            return it.data;
    }
    return nullptr;
}

const xcb_visualtype_t* FindVisual(const xcb_screen_t* screen, xcb_visualid_t id) {
    for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(screen); depth.rem > 0;
         xcb_depth_next(&depth)) {
        for (xcb_visualtype_iterator_t visual = xcb_depth_visuals_iterator(depth.data);
             visual.rem > 0; xcb_visualtype_next(&visual)) {
            if (visual.data->visual_id == id)
                return visual.data;
        }
    }
    return nullptr;
}

const xcb_format_t* FindPixmapFormat(const xcb_setup_t* setup, uint8 depth) {
    for (xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0;
         xcb_format_next(&it)) {
        if (it.data->depth == depth)
            return it.data;
    }
    return nullptr;
}

double Seconds(int64 milliseconds) {
    return double(milliseconds) / 1000;
}

}  // namespace

void XConnection::Disconnect::operator()(xcb_connection_t* connection) const {
    const ErrnoKeeper keep;
    xcb_disconnect(connection);
}

XConnection::XConnection(int64 milliseconds)
    : XConnection(DisplayFromEnvironment(), milliseconds) {}

XConnection::XConnection(const char* displayName, int64 milliseconds)
    : fDeadline(Deadline::FromNow(milliseconds)), fMilliseconds(milliseconds) {
    std::snprintf(fName, sizeof fName, "%s", displayName);
    Connect();
}

XConnection::XConnection(int socket, int screen, int64 milliseconds)
    : fDeadline(Deadline::FromNow(milliseconds)), fMilliseconds(milliseconds) {
    std::snprintf(fName, sizeof fName, "on socket %d", socket);
    AuthorityFile authority;
    Handshake(socket, 0, screen, authority);
}

XConnection::~XConnection() {
    // The socket closes with the connection: the watch on it ends first.
    fWatch.Stop();
}

void XConnection::SetDeadline(int64 milliseconds) {
    fDeadline = Deadline::FromNow(milliseconds);
    fMilliseconds = milliseconds;
    fWatch.Rearm(fDeadline);
}

void XConnection::ClearDeadline() {
    // Far enough never to come: 2^40 ms is over thirty years.
    constexpr int64 kNever = int64(1) << 40;
    fDeadline = Deadline::FromNow(kNever);
    fWatch.Rearm(fDeadline);
}

bool XConnection::IsAlive() const {
    return fConnection != nullptr && fBroken == B_OK &&
           xcb_connection_has_error(fConnection.get()) == 0;
}

// xcb_connect waits for the server without a limit, at the connect and at the handshake, so
// both are done here instead, within the deadline, with the cookie xcb would have found, and
// xcb is handed the connection once the server has accepted it (ShakeHands).
void XConnection::Connect() {
    HoldStandardDescriptors();
    PipeSignalBlock quiet;
    // Read while the socket connects.
    AuthorityFile authority;

    DisplayName name;
    if (!ParseDisplayName(fName, &name)) {
        errno = EINVAL;
        LogFailure("\"%s\" is not an X display name", fName);
        return;
    }
    const int fd = ConnectDisplay(name, fDeadline);
    if (fd < 0) {
        if (errno == ETIMEDOUT) {
            fStatus = B_TIMED_OUT;
            LogFailure("X server %s did not take the connection within %g s", fName,
                       Seconds(fMilliseconds));
        } else {
            LogFailure("can not connect to X server %s: %s", fName, std::strerror(errno));
        }
        return;
    }
    Handshake(fd, name.display, name.screen, authority);
}

void XConnection::Handshake(int fd, int display, int screen, AuthorityFile& authority) {
    PipeSignalBlock quiet;
    FileDescriptor socket(fd);
    // The file may take up to half the deadline's time, so the handshake and the capture keep
    // the rest however slow the file system is.
    const int64 allowed = std::min<int64>(fMilliseconds / 2, fDeadline.RemainingMilliseconds());
    size_t size = 0;
    const uint8* file = authority.Bytes(Deadline::FromNow(allowed), &size);
    if (const int cause = authority.OutOfResources(); cause != 0) {
        errno = cause;
        return;
    }
    const XAuthority cookie(file, size, fd, display);
    xcb_connection_t* connection = nullptr;
    SetupAnswer answer;
    const status_t shaken = ShakeHands(std::move(socket), cookie, fDeadline, &connection, &answer);
    fConnection.reset(connection);
    if (shaken == B_TIMED_OUT) {
        fStatus = Broken(B_TIMED_OUT);
        return;
    }
    if (shaken == B_NOT_ALLOWED) {
        LogFailure("X server %s refused the connection: %s", fName,
                   answer.reason[0] != '\0' ? answer.reason : "(no reason given)");
        return;
    }
    if (shaken != B_OK) {
        if (errno == ECONNRESET)
            LogFailure("X server %s closed the connection before answering its setup", fName);
        else if (errno == EPROTO && answer.status > 2)
            LogFailure("X server %s answered the setup with status %d", fName, answer.status);
        else if (errno == EPROTO)
            LogFailure("X server %s sent a setup too short to be one", fName);
        else
            LogFailure("can not connect to X server %s: %s", fName, std::strerror(errno));
        return;
    }
    // From here a watch shuts the socket down at the deadline, which ends any wait inside xcb.
    if (fWatch.Start(fDeadline, xcb_get_file_descriptor(connection)) != B_OK) {
        {
            const ErrnoKeeper keep;
            fConnection.reset();
        }
        LogFailure("can not bound the waits on X server %s: %s", fName, std::strerror(errno));
        return;
    }
    fStatus = ReadSetup(screen);
    if (fStatus == B_OK)
        fExtensions.Prefetch(fConnection.get());
}

status_t XConnection::ReadSetup(int screenNumber) {
    const xcb_setup_t* setup = xcb_get_setup(fConnection.get());
    if (setup == nullptr || !SetupFits(setup)) {
        errno = EPROTO;
        LogFailure("X server %s describes its screens in more bytes than it sent", fName);
        return B_NO_INIT;
    }
    const xcb_screen_t* screen = NthScreen(setup, screenNumber);
    if (screen == nullptr) {
        errno = ENODEV;
        LogFailure("X server %s has no screen %d", fName, screenNumber);
        return B_NO_INIT;
    }
    const xcb_visualtype_t* visual = FindVisual(screen, screen->root_visual);
    const xcb_format_t* format = FindPixmapFormat(setup, screen->root_depth);
    if (visual == nullptr || format == nullptr) {
        errno = EPROTO;
        LogFailure("X server %s describes no %s for its root window's depth %d", fName,
                   visual == nullptr ? "visual" : "pixmap format", screen->root_depth);
        return B_NO_INIT;
    }

    fRoot = screen->root;
    fWidth = screen->width_in_pixels;
    fHeight = screen->height_in_pixels;
    fRootDepth = screen->root_depth;
    fRootVisual = *visual;
    fRootFormat = *format;
    fImageMsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    return B_OK;
}

status_t XConnection::WaitForReply(unsigned int sequence, void** reply,
                                   xcb_generic_error_t** error) {
    *reply = nullptr;
    *error = nullptr;
    if (fConnection == nullptr) {
        errno = ENOTCONN;
        return B_IO_ERROR;
    }
    if (fBroken != B_OK)
        return Broken(fBroken);
    if (fWatch.Fired())
        return Broken(B_TIMED_OUT);
    xcb_connection_t* c = fConnection.get();
    PipeSignalBlock quiet;
    // Requests are small, and a capture's fit in the socket's buffer: the flush does not wait.
    if (xcb_flush(c) <= 0)
        return Broken(fWatch.Fired() ? B_TIMED_OUT : B_IO_ERROR);
    const int fd = xcb_get_file_descriptor(c);
    bool hungUp = false;
    for (;;) {
        if (xcb_poll_for_reply(c, sequence, reply, error) != 0) {
            if (xcb_connection_has_error(c) != 0)
                return Broken(fWatch.Fired() ? B_TIMED_OUT : B_IO_ERROR);
            return *reply != nullptr ? B_OK : B_ERROR;
        }
        // After a hang-up the poll above has read the end, which breaks the connection.
        if (xcb_connection_has_error(c) != 0 || hungUp)
            return Broken(fWatch.Fired() ? B_TIMED_OUT : B_IO_ERROR);
        const status_t waited = fDeadline.WaitReadable(fd);
        if (waited == B_TIMED_OUT)
            return Broken(B_TIMED_OUT);
        hungUp = waited != B_OK;
    }
}

status_t XConnection::Broken(status_t status) {
    const bool first = fBroken == B_OK;
    fBroken = status;
    const int error = fConnection != nullptr ? xcb_connection_has_error(fConnection.get()) : 0;
    if (status == B_TIMED_OUT) {
        errno = ETIMEDOUT;
        if (first)
            LogFailure("X server %s did not answer within %g s", fName, Seconds(fMilliseconds));
    } else if (error == XCB_CONN_CLOSED_MEM_INSUFFICIENT) {
        // xcb found no memory for what the server sent, and closed the connection.
        errno = ENOMEM;
        if (first)
            LogFailure("no memory for what X server %s sent", fName);
    } else if (error == XCB_CONN_CLOSED_PARSE_ERR || error == XCB_CONN_CLOSED_REQ_LEN_EXCEED) {
        errno = EPROTO;
        if (first)
            LogFailure("the conversation with X server %s went wrong (xcb error %d)", fName, error);
    } else {
        errno = EPIPE;
        if (first)
            LogFailure("X server %s closed the connection", fName);
    }
    return status;
}

const char* XErrorName(uint8 code, char (&unnamed)[16]) {
    static const char* const kNames[] = {
        nullptr,     "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
        "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
        "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
    if (code > 0 && code < sizeof kNames / sizeof kNames[0])
        return kNames[code];
    std::snprintf(unnamed, sizeof unnamed, "error %d", code);
    return unnamed;
}
