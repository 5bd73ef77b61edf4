#include "ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "Descriptor.h"
#include "TestCookie.h"

namespace {

// The descriptor the launcher reports on, as the launcher sees it.
constexpr int kReportFd = 3;

// Both ends above the child's fixed descriptors, so that dup2 always makes a copy.
int AboveTheFixed(int fd) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kReportFd + 1);
    close(fd);
    return moved;
}

struct Pipe {
    Descriptor read, write;
    // A pipe, or a Unix stream socket pair whose first end is read and second written.
    explicit Pipe(bool socket = false) {
        int ends[2];
        if (socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0
                   : pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        read.Reset(AboveTheFixed(ends[0]));
        write.Reset(AboveTheFixed(ends[1]));
        if (read.Get() < 0 || write.Get() < 0)
            throw std::runtime_error("can not move a pipe's descriptors");
    }
};

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> Environment(const ProgramRun& run) {
    std::vector<std::string> environment;
    if (!run.display.empty())
        environment.push_back("DISPLAY=" + run.display);
    environment.insert(environment.end(), run.environment.begin(), run.environment.end());
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    return WithTestCookie(environment);
}

// Only calls that are safe between fork and exec.
[[noreturn]] void StartInChild(const ProgramRun& run, int devNull, int out, int err, int report,
                               char* const argv[], char* const envp[]) {
    setpgid(0, 0);
    signal(SIGPIPE, run.pipeSignalIgnored ? SIG_IGN : SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(devNull, 0);
    dup2(out, 1);
    dup2(err, 2);
    dup2(report, kReportFd);
    // Nothing else this process holds goes along.
    close_range(kReportFd + 1, ~0U, 0);
    for (int fd : run.closed) close(fd);
    execve(argv[0], argv, envp);
    _exit(127);
}

double SecondsLeft(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
}

}  // namespace

RunReport RunMeasured(const ProgramRun& run, double deadlineSeconds) {
    Pipe out(run.socket), err, report;
    Descriptor devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
    Descriptor devFull(open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (devNull.Get() < 0 || devFull.Get() < 0)
        throw std::runtime_error("can not open /dev/null or /dev/full");
    if (run.output == Output::kClosedByReader || run.smallBuffer) {
        const int least = 1;
        if (run.socket
                ? setsockopt(out.write.Get(), SOL_SOCKET, SO_SNDBUF, &least, sizeof least) != 0
                : fcntl(out.write.Get(), F_SETPIPE_SZ, 4096) < 0)
            throw std::runtime_error("can not shrink the pipe");
    }
    if (run.nonBlocking && fcntl(out.write.Get(), F_SETFL, O_NONBLOCK) != 0)
        throw std::runtime_error("can not make the pipe non-blocking");

    std::vector<std::string> argv{GLIMMERPANE_LAUNCHER, std::to_string(kReportFd)};
    argv.insert(argv.end(), run.wrapper.begin(), run.wrapper.end());
    argv.push_back(run.program.empty() ? GLIMMERPANE_PROGRAM : run.program);
    argv.insert(argv.end(), run.words.begin(), run.words.end());
    std::vector<std::string> envp = Environment(run);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envpPointers = Pointers(envp);
    int stdoutFd = run.output == Output::kDevFull ? devFull.Get() : out.write.Get();

    pid_t launcher = fork();
    if (launcher < 0)
        throw std::runtime_error("fork failed");
    if (launcher == 0)
        StartInChild(run, devNull.Get(), stdoutFd, err.write.Get(), report.write.Get(),
                     argvPointers.data(), envpPointers.data());
    // Its own group, so that a run past the deadline goes with everything it started.
    setpgid(launcher, launcher);
    // The program's end stays open here only to read its flags once the run has ended.
    Descriptor programsEnd;
    if (run.output != Output::kDevFull)
        programsEnd.Reset(fcntl(out.write.Get(), F_DUPFD_CLOEXEC, kReportFd + 1));
    out.write.Reset();
    err.write.Reset();
    report.write.Reset();

    RunReport result;
    std::string reportLine;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(deadlineSeconds));
    const auto readFrom = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(run.readAfterSeconds));
    Descriptor* sources[3] = {&out.read, &err.read, &report.read};
    std::string* sinks[3] = {&result.out, &result.err, &reportLine};
    auto readerIsDone = [&] {
        return run.output == Output::kClosedByReader && result.out.size() >= run.readBeforeClose;
    };
    // Whether standard output is read now.
    auto reading = [&] {
        return run.output != Output::kNeverRead && std::chrono::steady_clock::now() >= readFrom;
    };
    if (readerIsDone())
        out.read.Reset();
    while ((out.read.Get() >= 0 && run.output != Output::kNeverRead) || err.read.Get() >= 0 ||
           report.read.Get() >= 0) {
        double left = SecondsLeft(deadline);
        if (left <= 0) {
            result.timedOut = true;
            kill(-launcher, SIGKILL);
            break;
        }
        if (!reading())
            left = std::min(left, SecondsLeft(readFrom));
        // poll passes over the entries of closed sources, whose descriptor is -1.
        pollfd fds[3];
        for (int i = 0; i < 3; i++) fds[i] = {sources[i]->Get(), POLLIN, 0};
        if (!reading())
            fds[0].fd = -1;
        if (poll(fds, 3, int(left * 1000) + 1) < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
        for (int i = 0; i < 3; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[65536];
            ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0)
                sinks[i]->append(chunk, size_t(got));
            else if (got == 0 || errno != EINTR)
                sources[i]->Reset();
        }
        if (readerIsDone())
            out.read.Reset();
        // The launcher has reported, so the program has ended: its end goes, and what it wrote
        // is read to the end.
        if (report.read.Get() < 0 && programsEnd.Get() >= 0) {
            result.outFlags = fcntl(programsEnd.Get(), F_GETFL);
            programsEnd.Reset();
        }
    }

    int status = 0;
    while (waitpid(launcher, &status, 0) < 0 && errno == EINTR) {
    }
    if (result.timedOut)
        return result;
    long long micros = 0;
    if (std::sscanf(reportLine.c_str(), "%d %d %lld %ld %d", &result.status, &result.signal,
                    &micros, &result.peakKiB, &result.pid) != 5)
        throw std::runtime_error("the launcher did not report; it said: " + result.err);
    result.seconds = double(micros) / 1e6;
    return result;
}
