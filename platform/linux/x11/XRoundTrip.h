#pragma once

#include <SupportDefs.h>
#include <xcb/xcb.h>

#include "Deadline.h"

// Sends what is queued and waits for the reply to the request until the deadline, reading the
// connection only when it has something: no wait on the server outlasts the deadline.
// B_OK with *reply set (the caller frees it); B_IO_ERROR when the server refused the request
// (errno EPROTO), the connection broke (EPIPE) or the deadline passed (ETIMEDOUT).
status_t AwaitReply(xcb_connection_t* connection, unsigned int sequence, const Deadline& deadline,
                    void** reply);
