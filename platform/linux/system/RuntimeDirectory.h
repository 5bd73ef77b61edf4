#pragma once

#include "FileDescriptor.h"

// The directory where this user's runs keep what they share: the slots of the bounds they count
// together. $XDG_RUNTIME_DIR/glimmerpane where that variable names an absolute directory, else
// /tmp/glimmerpane-<uid> (a web server's user has no XDG_RUNTIME_DIR). Made with mode 0700, and
// used only when it is a directory, not a link, owned by this user and closed to everyone else,
// so no other user can hold or free a slot. A descriptor for openat, or none with errno set and
// the operator's line written.
FileDescriptor OpenRuntimeDirectory();
