#include "RuntimeDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "FailureLog.h"

FileDescriptor OpenRuntimeDirectory() {
    char path[4096];
    const char* chosen = std::getenv("GLIMMERPANE_RUNTIME_DIR");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    int length;
    if (chosen != nullptr && chosen[0] == '/')
        length = std::snprintf(path, sizeof path, "%s", chosen);
    else if (runtime != nullptr && runtime[0] == '/')
        length = std::snprintf(path, sizeof path, "%s/glimmerpane-stream", runtime);
    else
        length =
            std::snprintf(path, sizeof path, "/tmp/glimmerpane-stream-%u", unsigned(geteuid()));
    if (length < 0 || size_t(length) >= sizeof path) {
        errno = ENAMETOOLONG;
        LogFailure("no runtime directory: its path is too long");
        return FileDescriptor();
    }
    // An existing one is checked below like a new one: made by whom and how is not known.
    if (mkdir(path, 0700) != 0 && errno != EEXIST) {
        LogFailure("can not make the runtime directory %s: %m", path);
        return FileDescriptor();
    }
    FileDescriptor directory(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.Get() < 0) {
        LogFailure("can not open the runtime directory %s: %m", path);
        return directory;
    }
    struct stat status;
    if (fstat(directory.Get(), &status) != 0 || status.st_uid != geteuid() ||
        (status.st_mode & 077) != 0) {
        errno = EACCES;
        LogFailure("the runtime directory %s is not this user's alone: not used", path);
        return FileDescriptor();
    }
    return directory;
}
