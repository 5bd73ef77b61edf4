#pragma once

#include <string>

#include "FileDescriptor.h"

// The folder the frame sources and their viewers of this user meet in:
// $XDG_RUNTIME_DIR/glimmerpane-stream when that is an absolute path, else
// /tmp/glimmerpane-stream-UID. Made with mode 0700 if missing; trusted only when it is a
// directory, not a link, owned by this user, and open to no one else. Returns the open folder,
// or an invalid descriptor with errno set and a line for the operator.
FileDescriptor OpenRuntimeFolder();

// A path naming `name` in the open folder, short whatever the folder's own path:
// /proc/self/fd/N/name.
std::string PathInFolder(const FileDescriptor& folder, const std::string& name);
