#include "FrameSourceProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "Descriptor.h"

std::string ReadWholeFile(const std::string& path) {
    std::string text;
    Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char chunk[4096];
    ssize_t got;
    while (file.Get() >= 0 && (got = read(file.Get(), chunk, sizeof chunk)) > 0)
        text.append(chunk, size_t(got));
    return text;
}

std::vector<pid_t> SourcesOf(const std::string& display) {
    std::vector<pid_t> pids;
    const std::string title = "glimmerpane-stream source " + display + " ";
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid > 0 &&
            ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline").rfind(title, 0) == 0)
            pids.push_back(pid);
    }
    closedir(proc);
    return pids;
}

pid_t SourceOf(const std::string& display) {
    for (int i = 0; i < 200; i++) {
        const std::vector<pid_t> pids = SourcesOf(display);
        if (pids.size() > 1)
            throw std::runtime_error("more than one source of " + display);
        if (pids.size() == 1)
            return pids.front();
        usleep(10000);
    }
    throw std::runtime_error("no source of " + display);
}

namespace {

int CountSockets(pid_t server) {
    int sockets = 0;
    const std::string folder = "/proc/" + std::to_string(server) + "/fd";
    DIR* fds = opendir(folder.c_str());
    while (dirent* entry = readdir(fds)) {
        char target[64] = {};
        if (readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1) > 0 &&
            std::string(target).rfind("socket:", 0) == 0)
            sockets++;
    }
    closedir(fds);
    return sockets;
}

}  // namespace

int SocketsOf(pid_t server) {
    int sockets = CountSockets(server);
    for (int held = 0; held < 4; held++) {
        usleep(50000);
        const int now = CountSockets(server);
        if (now != sockets)
            held = -1;
        sockets = now;
    }
    return sockets;
}
