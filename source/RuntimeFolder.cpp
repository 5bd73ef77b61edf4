#include "RuntimeFolder.h"

#include "RuntimeDirectory.h"

FileDescriptor OpenRuntimeFolder() {
    return OpenRuntimeDirectory();
}

std::string PathInFolder(const FileDescriptor& folder, const std::string& name) {
    return "/proc/self/fd/" + std::to_string(folder.Get()) + "/" + name;
}
