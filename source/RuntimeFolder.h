#pragma once

#include <string>

#include "FileDescriptor.h"

// The folder the frame sources and their viewers of this user meet in: the runs' runtime
// directory (RuntimeDirectory.h), made with mode 0700 if missing and trusted only when it is a
// directory, not a link, owned by this user, and open to no one else. Returns the open folder,
// or an invalid descriptor with errno set and a line for the operator.
FileDescriptor OpenRuntimeFolder();

// A path naming `name` in the open folder, short whatever the folder's own path:
// /proc/self/fd/N/name.
std::string PathInFolder(const FileDescriptor& folder, const std::string& name);
