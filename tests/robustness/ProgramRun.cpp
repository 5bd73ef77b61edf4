#include "ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "ChildProcess.h"
#include "Descriptor.h"
#include "TestCookie.h"

namespace {

// The descriptor the launcher reports on, as the launcher sees it.
constexpr int kReportFd = 3;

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

double SecondsLeft(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
}

}  // namespace

RunReport RunMeasured(const ProgramRun& run, double deadlineSeconds) {
    DescriptorPair out(run.socket ? DescriptorPair::kSocketPair : DescriptorPair::kPipe), err,
        report;
    Descriptor devFull(open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (devFull.Get() < 0)
        throw std::runtime_error("can not open /dev/full");
    if (run.output == Output::kClosedByReader || run.smallBuffer) {
        const int least = 1;
        if (run.socket
                ? setsockopt(out.write.Get(), SOL_SOCKET, SO_SNDBUF, &least, sizeof least) != 0
                : fcntl(out.write.Get(), F_SETPIPE_SZ, 4096) < 0)
            throw std::runtime_error("can not shrink the pipe");
    }
    if (run.nonBlocking && fcntl(out.write.Get(), F_SETFL, O_NONBLOCK) != 0)
        throw std::runtime_error("can not make the pipe non-blocking");

    ChildOptions options;
    options.program = GLIMMERPANE_LAUNCHER;
    options.words = {std::to_string(kReportFd)};
    options.words.insert(options.words.end(), run.wrapper.begin(), run.wrapper.end());
    options.words.push_back(run.program.empty() ? GLIMMERPANE_PROGRAM : run.program);
    options.words.insert(options.words.end(), run.words.begin(), run.words.end());
    options.environment = Environment(run);
    options.output =
        ChildStream::Given(run.output == Output::kDevFull ? devFull.Get() : out.write.Get());
    options.error = ChildStream::Given(err.write.Get());
    options.descriptors = {{kReportFd, report.write.Get()}};
    options.closed = run.closed;
    // Its own group, so that a run past the deadline goes with everything it started.
    options.ownGroup = true;
    options.pipeSignalIgnored = run.pipeSignalIgnored;
    ChildProcess launcher(options);
    // The program's end stays open here only to read its flags once the run has ended.
    Descriptor programsEnd;
    if (run.output != Output::kDevFull)
        programsEnd = std::move(out.write);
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
            launcher.Kill();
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

    launcher.Wait(-1);
    if (result.timedOut)
        return result;
    long long micros = 0;
    if (std::sscanf(reportLine.c_str(), "%d %d %lld %ld %d", &result.status, &result.signal,
                    &micros, &result.peakKiB, &result.pid) != 5)
        throw std::runtime_error("the launcher did not report; it said: " + result.err);
    result.seconds = double(micros) / 1e6;
    return result;
}
