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

// Starts the server with the words; none when its display was taken.
std::unique_ptr<ChildProcess> StartOn(const std::vector<std::string>& words, std::string* display) {
    DescriptorPair pipe;
    // The server's messages, read when it does not start.
    Descriptor log(memfd_create("x-server-log", MFD_CLOEXEC));
    if (log.Get() < 0)
        throw std::runtime_error("can not make a log for " + words[0]);
    ChildOptions options;
    options.program = words[0];
    options.words.assign(words.begin() + 1, words.end());
    options.inheritEnvironment = true;
    options.error = ChildStream::Given(log.Get());
    options.descriptors = {{kDisplayFd, pipe.write.Get()}};
    // The server goes with this process even when it dies without running destructors.
    options.deathSignal = SIGKILL;
    auto server = std::make_unique<ChildProcess>(options);
    pipe.write.Reset();

    std::string number;
    try {
        number = ReadDisplayNumber(pipe.read.Get());
    } catch (...) {
        server->Stop(kStopTimeoutMs);
        throw;
    }
    if (!number.empty()) {
        *display = ":" + number;
        return server;
    }
    server->Stop(kStopTimeoutMs);
    const std::string messages = ReadLog(log.Get());
    if (DisplayTaken(messages))
        return nullptr;
    throw std::runtime_error(words[0] + " ended before reporting a display:\n" + messages);
}

}  // namespace

XvfbServer::XvfbServer(int width, int height, int depth, const std::vector<std::string>& options) {
    const std::string screen =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    fProcess = StartXServer({"Xvfb", "-noreset", "-nolisten", "tcp", "-screen", "0", screen},
                            options, &fDisplay);
}

std::unique_ptr<ChildProcess> StartXServer(const std::vector<std::string>& program,
                                           const std::vector<std::string>& options,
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
        if (auto server = StartOn(words, display)) {
            // This process's own clients (the pictures and cursors painted on the screen, xrandr)
            // find the cookie as the programs do.
            const char* authority = std::getenv("XAUTHORITY");
            if (testCookie && (authority == nullptr || TestCookieFile() != authority))
                setenv("XAUTHORITY", TestCookieFile().c_str(), 1);
            return server;
        }
        number = kFirstDisplay + (number - kFirstDisplay + 1) % kDisplays;
    }
    throw std::runtime_error(program[0] + " found each display it was given taken");
}

// A frozen server takes SIGTERM once Stop has let it go on.
XvfbServer::~XvfbServer() {
    fProcess->Stop(kStopTimeoutMs);
}

void XvfbServer::Freeze() {
    fProcess->Signal(SIGSTOP);
}

void XvfbServer::Thaw() {
    fProcess->Signal(SIGCONT);
}
