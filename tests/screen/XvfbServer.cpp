#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "Descriptor.h"
#include "Process.h"

namespace {

// The descriptor the server writes its display number to, as the child sees it.
constexpr int kDisplayFd = 3;
constexpr int kStartTimeoutMs = 10000;
// A server that ignores SIGTERM for this long is killed.
constexpr int kStopTimeoutMs = 2000;

// Reads the line the server writes once it is ready, or throws when none comes.
std::string ReadDisplayNumber(int fd) {
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait = {fd, POLLIN, 0};
        int ready = poll(&wait, 1, int(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            throw std::runtime_error("the X server did not report a display");
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw std::runtime_error("the X server ended before reporting a display");
        if (c == '\n')
            return number;
        number += c;
    }
}

}  // namespace

XvfbServer::XvfbServer(int width, int height, int depth, const std::vector<std::string>& options) {
    std::string screen =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    std::vector<std::string> words{"Xvfb", "-noreset", "-nolisten", "tcp", "-screen", "0", screen};
    words.insert(words.end(), options.begin(), options.end());
    fPid = StartXServer(words, &fDisplay);
}

pid_t StartXServer(std::vector<std::string> words, std::string* display) {
    words.insert(words.begin() + 1, {"-displayfd", std::to_string(kDisplayFd)});
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    Descriptor reader(ends[0]);
    Descriptor writer(ends[1]);
    // Above the child's fixed descriptor, so that dup2 always makes a copy without close-on-exec.
    Descriptor childEnd(fcntl(writer.Get(), F_DUPFD_CLOEXEC, kDisplayFd + 1));
    writer.Reset();
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    Descriptor quiet(devNull);
    if (childEnd.Get() < 0 || devNull < 0)
        throw std::runtime_error("can not set up the descriptors for " + words[0]);

    // The server goes with this process even when it dies without running destructors.
    const pid_t pid = ForkTiedToThisProcess(SIGKILL);
    if (pid == 0) {
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        dup2(childEnd.Get(), kDisplayFd);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    childEnd.Reset();

    try {
        *display = ":" + ReadDisplayNumber(reader.Get());
    } catch (...) {
        kill(pid, SIGCONT);
        StopChild(pid, kStopTimeoutMs);
        throw;
    }
    return pid;
}

XvfbServer::~XvfbServer() {
    Stop();
}

void XvfbServer::Freeze() {
    kill(fPid, SIGSTOP);
}

void XvfbServer::Thaw() {
    kill(fPid, SIGCONT);
}

void XvfbServer::Stop() {
    if (fPid <= 0)
        return;
    // A frozen server would only take SIGTERM once thawed.
    kill(fPid, SIGCONT);
    StopChild(fPid, kStopTimeoutMs);
    fPid = -1;
}
