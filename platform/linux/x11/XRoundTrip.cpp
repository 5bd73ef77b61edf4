#include "XRoundTrip.h"

#include <xcb/xcbext.h>

#include <cerrno>

#include "XReply.h"

status_t AwaitReply(xcb_connection_t* connection, unsigned int sequence, const Deadline& deadline,
                    void** reply) {
    *reply = nullptr;
    if (xcb_flush(connection) <= 0) {
        errno = EPIPE;
        return B_IO_ERROR;
    }
    for (;;) {
        xcb_generic_error_t* rawError = nullptr;
        // Reads what the socket holds without blocking, and tells whether the answer is in.
        if (xcb_poll_for_reply(connection, sequence, reply, &rawError) != 0) {
            XReply<xcb_generic_error_t> error(rawError);
            if (*reply != nullptr)
                return B_OK;
            errno = EPROTO;
            return B_IO_ERROR;
        }
        if (xcb_connection_has_error(connection)) {
            errno = EPIPE;
            return B_IO_ERROR;
        }
        if (deadline.WaitReadable(xcb_get_file_descriptor(connection)) != B_OK)
            return B_IO_ERROR;
    }
}
