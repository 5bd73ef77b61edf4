#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

#include "Descriptor.h"
#include "Process.h"
#include "TestCookie.h"

namespace {

// The descriptor the server writes its display number to, as the child sees it.
constexpr int kDisplayFd = 3;
constexpr int kStartTimeoutMs = 10000;
// A server that ignores SIGTERM for this long is killed.
constexpr int kStopTimeoutMs = 2000;
// Displays :10000 to :13999, far from :0 and the low numbers desktops take, so that no client of
// the usual displays reaches a test's screen; above the numbers the tests keep free for
// displays without a server (UnusedDisplay, DisplayProxy); and, listening on TCP, below the
// ports the kernel hands out and the ones the deployment tests pick.
constexpr int kFirstDisplay = 10000;
constexpr int kDisplays = 4000;
// A number may be taken by another server meanwhile: each refusal moves on to the next one.
constexpr int kAttempts = 20;

// Reads the line the server writes once it is ready; empty when the server ended first. Throws
// when no line comes in time.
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
            return "";
        if (c == '\n')
            return number;
        number += c;
    }
}

// What the server wrote to the memory file given as its standard error.
std::string ReadLog(int fd) {
    std::string log;
    char chunk[4096];
    ssize_t got;
    for (off_t at = 0; (got = pread(fd, chunk, sizeof chunk, at)) > 0; at += got)
        log.append(chunk, size_t(got));
    return log;
}

bool DisplayTaken(const std::string& log) {
    for (const char* refusal :
         {"Server is already active for display", "Cannot establish any listening sockets",
          "Failed to establish all listening sockets"}) {
        if (log.find(refusal) != std::string::npos)
            return true;
    }
    return false;
}

// Starts the server with the words; -1 when its display was taken.
pid_t StartOn(std::vector<std::string> words, std::string* display) {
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
    // The server's messages, read when it does not start.
    int logFd = memfd_create("x-server-log", MFD_CLOEXEC);
    Descriptor log(logFd);
    if (childEnd.Get() < 0 || devNull < 0 || logFd < 0)
        throw std::runtime_error("can not set up the descriptors for " + words[0]);

    // The server goes with this process even when it dies without running destructors.
    const pid_t pid = ForkTiedToThisProcess(SIGKILL);
    if (pid == 0) {
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(logFd, 2);
        dup2(childEnd.Get(), kDisplayFd);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    childEnd.Reset();

    std::string number;
    try {
        number = ReadDisplayNumber(reader.Get());
    } catch (...) {
        kill(pid, SIGCONT);
        StopChild(pid, kStopTimeoutMs);
        throw;
    }
    if (!number.empty()) {
        *display = ":" + number;
        return pid;
    }
    StopChild(pid, kStopTimeoutMs);
    const std::string messages = ReadLog(logFd);
    if (DisplayTaken(messages))
        return -1;
    throw std::runtime_error(words[0] + " ended before reporting a display:\n" + messages);
}

}  // namespace

XvfbServer::XvfbServer(int width, int height, int depth, const std::vector<std::string>& options) {
    const std::string screen =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    fPid = StartXServer({"Xvfb", "-noreset", "-nolisten", "tcp", "-screen", "0", screen}, options,
                        &fDisplay);
}

pid_t StartXServer(const std::vector<std::string>& program, const std::vector<std::string>& options,
                   std::string* display) {
    // A caller that gives the server an authority file of its own keeps the cookie to itself.
    const bool testCookie = std::find(options.begin(), options.end(), "-auth") == options.end();
    std::random_device random;
    int number = kFirstDisplay + int(random() % kDisplays);
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        std::vector<std::string> words{program[0], ":" + std::to_string(number), "-displayfd",
                                       std::to_string(kDisplayFd)};
        words.insert(words.end(), program.begin() + 1, program.end());
        if (testCookie)
            words.insert(words.end(), {"-auth", TestCookieFile()});
        words.insert(words.end(), options.begin(), options.end());
        const pid_t pid = StartOn(words, display);
        if (pid > 0) {
            // This process's own clients (the pictures and cursors painted on the screen, xrandr)
            // find the cookie as the programs do.
            const char* authority = std::getenv("XAUTHORITY");
            if (testCookie && (authority == nullptr || TestCookieFile() != authority))
                setenv("XAUTHORITY", TestCookieFile().c_str(), 1);
            return pid;
        }
        number = kFirstDisplay + (number - kFirstDisplay + 1) % kDisplays;
    }
    throw std::runtime_error(program[0] + " found each display it was given taken");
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
