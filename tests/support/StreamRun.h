#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Descriptor.h"
#include "TestCookie.h"

// One part of the stream, as it came.
struct StreamPart {
    // Header names in lower case.
    std::map<std::string, std::string> headers;
    std::string body;
    // When its last byte came, in seconds from the start of the run.
    double seconds = 0;
};

// How the program ended: exit status or -1, and the signal that ended it or 0.
using StreamEnd = ExitStatus;

// The variables the stream program runs with, each NAME=value, and nothing else.
struct StreamEnvironment {
    std::vector<std::string> variables;
};

// The stream program run with the words given, its standard output read part by part as it
// comes, its standard error on /dev/null or in a file, nothing else of this process's open in
// it. The program is killed and reaped with the object if it still runs.
class StreamRun {
public:
    // wrapper, when given, is a program that runs the stream program, with its own words first:
    // valgrind and its options. errorFile, when given, takes its standard error. nonBlocking
    // makes the pipe's description non-blocking before the program starts, as a parent that
    // shares it may leave it.
    StreamRun(const StreamEnvironment& environment, const std::vector<std::string>& words,
              const std::vector<std::string>& wrapper = {}, const std::string& errorFile = {},
              bool nonBlocking = false);
    // On the X display given, with DISPLAY and the tests' cookie alone.
    StreamRun(const std::string& display, const std::vector<std::string>& words,
              const std::vector<std::string>& wrapper = {}, const std::string& errorFile = {},
              bool nonBlocking = false)
        : StreamRun(StreamEnvironment{WithTestCookie({"DISPLAY=" + display})}, words, wrapper,
                    errorFile, nonBlocking) {}
    // The stream as a web server on 127.0.0.1:port answers an HTTP/1.0 GET of target: Header()
    // is then the HTTP response's header block, and there is no program of its own to wait for.
    static std::unique_ptr<StreamRun> OverHttp(int port, const std::string& target);
    ~StreamRun();
    StreamRun(const StreamRun&) = delete;
    StreamRun& operator=(const StreamRun&) = delete;

    // The CGI header block up to and with its empty line. Throws when it does not come
    // within timeoutMs.
    std::string Header(int timeoutMs);
    // The next part; none once the body's closing delimiter or the end of the output came.
    // Throws when neither comes within timeoutMs or what comes is no part.
    std::optional<StreamPart> NextPart(int timeoutMs);
    // Everything still to come, until the output ends; throws after timeoutMs.
    std::string Rest(int timeoutMs);
    // The reader goes away: the program's next write fails.
    void CloseOutput();
    // From now on the reader takes at most bytes at a time, pausing pauseMs before each read: a
    // slow client that never stops taking.
    void ReadSlowly(size_t bytes, int pauseMs);
    // The flags of the description of the program's standard output (F_GETFL), while it runs.
    int OutputFlags() const;
    // Waits up to timeoutMs for the program to end; over HTTP, none ever does.
    std::optional<StreamEnd> Wait(int timeoutMs);

    double Seconds() const;
    // The program's process while it runs; -1 over HTTP.
    pid_t Pid() const { return fChild != nullptr ? fChild->Pid() : -1; }

private:
    StreamRun() = default;
    // Reads more into fUnread; false at the end of the output. Throws after the deadline.
    bool Read(std::chrono::steady_clock::time_point deadline);

    std::unique_ptr<ChildProcess> fChild;
    Descriptor fOutput;
    std::string fUnread;
    bool fEnded = false;
    size_t fReadBytes = 65536;
    int fPauseMs = 0;
    std::chrono::steady_clock::time_point fStart;
};
