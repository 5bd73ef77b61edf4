#include "UnusedDisplay.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace {

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string UnusedDisplay() {
    std::ifstream unixSockets("/proc/net/unix");
    const std::string table((std::istreambuf_iterator<char>(unixSockets)),
                            std::istreambuf_iterator<char>());
    // Below the numbers the tests' servers take (XvfbServer), so no server starts there.
    for (int n = 4711;; n++) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (!Exists(socket) && !Exists("/tmp/.X" + std::to_string(n) + "-lock") &&
            table.find("@" + socket + "\n") == std::string::npos)
            return ":" + std::to_string(n);
    }
}
