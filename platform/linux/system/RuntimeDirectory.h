#pragma once

#include "FileDescriptor.h"

// The directory where this user's runs keep what they share: the slots of the bounds they count
// together. $GLIMMERPANE_RUNTIME_DIR where that names an absolute path (a server that keeps its
// own bounds), else $XDG_RUNTIME_DIR/glimmerpane-slots, else /tmp/glimmerpane-slots-<uid> (a web
// server's user has no XDG_RUNTIME_DIR). Made with mode 0700, and used only when it is a directory,
// not a link, owned by this user and closed to everyone else, so no other user can hold or free a
// slot. A descriptor for openat, or none with errno set and the operator's line written.
FileDescriptor OpenRuntimeDirectory();
