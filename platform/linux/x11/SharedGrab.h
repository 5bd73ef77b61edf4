#pragma once

#include <SupportDefs.h>

#include "MappedBytes.h"
#include "ScreenCapture.h"
#include "ScreenGrab.h"
#include "XConnection.h"

// Reads the area of the root window, which must lie within the screen, as GrabRoot does, but
// through MIT-SHM 1.2: the server writes the pixels straight into frame memory that the process
// passes it as a file descriptor, in one ShmGetImage, so nothing is copied on this side and the
// picture is of one moment. Only for roots whose pixels already are B_RGB32, over a local
// connection. B_NO_MEMORY at once, before a word to the server, when the pages can not be had
// (no huge pages reserved, for kHuge); B_UNSUPPORTED when the server, the connection or the root
// do not allow it; B_ERROR when the server refuses; each of these silently, errno as it was, for
// the caller to read the strips instead. B_TIMED_OUT or B_IO_ERROR, logged, when the connection
// broke. The server lets go of the memory before this returns, on every path. *frame is left as
// it was on failure.
status_t GrabRootShared(XConnection& connection, const GrabArea& area, MappedBytes::Pages pages,
                        PixelFrame* frame);
