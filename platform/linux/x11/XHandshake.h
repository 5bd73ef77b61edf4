#pragma once

#include <xcb/xcb.h>

#include <SupportDefs.h>

#include "Deadline.h"
#include "FileDescriptor.h"
#include "XAuthority.h"

// What the server answered to the connection's setup, when it was no acceptance.
struct SetupAnswer {
    // 0 failed, 2 authenticate, another value for an answer that is no setup at all.
    uint8 status = 0;
    // The server's reason, printable: bytes outside ASCII's printable range are '?'.
    char reason[256] = {};
};

// The connection's setup, done here rather than in xcb_connect_to_fd: xcb waits for the
// server's answer without a limit, takes every refusal for a closed connection, and writes the
// server's reason to standard error itself, unprefixed. This sends the setup request, with the
// cookie when there is one, over the connected socket, and reads the answer waiting only within
// the deadline. Once the server accepts, xcb is handed the connection: it reads the same answer
// from a copy, given it by a short thread, then talks over the server's socket as if it had
// shaken hands itself.
//
// B_OK with *connection, which owns the socket from then on. Otherwise *connection is null, the
// socket is closed and errno names the cause:
//   B_TIMED_OUT   ETIMEDOUT: no whole answer by the deadline
//   B_NOT_ALLOWED the server refused, *answer holding its reason: EUSERS at its limit of
//                 clients, EPROTO for the protocol's version or the request's length, EACCES
//                 for anything else (the cookie, its lack, who this is)
//   B_IO_ERROR    ECONNRESET: the server closed the connection before it answered; EPROTO: an
//                 answer of another status (*answer's) or a setup too short to be one; ENOMEM;
//                 EAGAIN when no thread could be made to hand the answer to xcb
status_t ShakeHands(FileDescriptor socket, const XAuthority& cookie, const Deadline& deadline,
                    xcb_connection_t** connection, SetupAnswer* answer);
