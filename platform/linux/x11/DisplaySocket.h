#pragma once

#include "Deadline.h"
#include "DisplayName.h"

// Connects a stream socket to the X server the name gives, within the deadline, waiting
// meanwhile only in calls that the deadline bounds: a server whose queue of connections is full
// (as a stopped one's soon is) or a host that does not answer makes it give up in time. A local
// display is tried on its abstract socket, then on its socket file, as xcb does. The socket is
// non-blocking, closed on exec and above the standard descriptors. -1 on failure, with errno: what
// the socket gave (ENOENT, ECONNREFUSED, EACCES, ...), ETIMEDOUT at the deadline, EHOSTUNREACH for
// a host name that does not resolve.
int ConnectDisplay(const DisplayName& name, const Deadline& deadline);
