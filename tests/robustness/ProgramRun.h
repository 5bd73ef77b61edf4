#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Where the program's standard output goes.
enum class Output {
    kCollected,       // a pipe, read to the end
    kDevFull,         // /dev/full: every write fails with ENOSPC
    kClosedByReader,  // a pipe of one page, whose reader closes it after readBeforeClose bytes
    kNeverRead,       // a pipe (or socket) held open until the run ends, and never read
};

// One run of the program, and the state of the process it starts in.
struct ProgramRun {
    explicit ProgramRun(std::vector<std::string> words = {}, std::string display = {})
        : words(std::move(words)), display(std::move(display)) {}

    // The program run; GLIMMERPANE_PROGRAM when empty.
    std::string program;
    std::vector<std::string> words;
    // DISPLAY; unset when empty.
    std::string display;
    // More of the environment, NAME=value each.
    std::vector<std::string> environment;
    Output output = Output::kCollected;
    size_t readBeforeClose = 0;
    // Standard output is one end of a Unix stream socket pair instead of a pipe.
    bool socket = false;
    // The pipe holds one page, the socket sends from a buffer of its least size: a reader that
    // does not take the bytes stops the writer soon.
    bool smallBuffer = false;
    // The description of the program's end is made non-blocking before it starts, as a parent
    // that shares it may leave it.
    bool nonBlocking = false;
    // The output is read only from this long after the start, and then to its end.
    double readAfterSeconds = 0;
    // Standard descriptors that are closed when the program starts.
    std::vector<int> closed;
    // Starts the program with SIGPIPE ignored, as some servers leave it.
    bool pipeSignalIgnored = false;
    // A program that runs the program, with its own words first: valgrind and its options.
    std::vector<std::string> wrapper;
};

// How the run ended and what it cost.
struct RunReport {
    std::string out;
    std::string err;
    // The exit status, or -1 when the program did not exit.
    int status = -1;
    // The signal that ended the program, 0 when it exited.
    int signal = 0;
    double seconds = 0;
    long peakKiB = 0;
    pid_t pid = 0;
    // The flags of standard output's description once the run has ended (F_GETFL), as the test
    // that made it sees them; -1 for /dev/full.
    int outFlags = -1;
    // The run was stopped after the deadline; nothing else in the report holds.
    bool timedOut = false;
};

// Runs GLIMMERPANE_PROGRAM with exactly DISPLAY, the run's variables, the sanitizers' settings
// and XAUTHORITY naming the tests' cookie (unless the run names one) in its environment, and
// standard input on /dev/null. A run that takes longer than the deadline is
// killed, with what it started.
RunReport RunMeasured(const ProgramRun& run, double deadlineSeconds = 30);
