#include "RuntimeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "FailureLog.h"

namespace {

std::string FolderPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/glimmerpane-stream";
    return "/tmp/glimmerpane-stream-" + std::to_string(geteuid());
}

}  // namespace

FileDescriptor OpenRuntimeFolder() {
    const std::string path = FolderPath();
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        LogFailure("can not make the runtime folder %s", path.c_str());
        return FileDescriptor();
    }
    // O_NOFOLLOW: a link in its place, to wherever, is refused, not followed.
    FileDescriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0) {
        LogFailure("can not open the runtime folder %s", path.c_str());
        return folder;
    }
    struct stat status;
    if (fstat(folder.Get(), &status) != 0)
        return FileDescriptor();
    if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
        errno = EPERM;
        LogFailure("the runtime folder %s is not this user's alone (mode 0700)", path.c_str());
        return FileDescriptor();
    }
    return folder;
}

std::string PathInFolder(const FileDescriptor& folder, const std::string& name) {
    return "/proc/self/fd/" + std::to_string(folder.Get()) + "/" + name;
}
