#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Descriptor.h"

// What one of a child's descriptors is as it starts.
struct ChildStream {
    enum Kind {
        kNull,        // /dev/null
        kPipe,        // a pipe whose other end the ChildProcess holds
        kFile,        // the file at path: read, or written from its start (made 0644)
        kDescriptor,  // a descriptor of this process, which stays this process's too
        kInherited,   // this process's own descriptor of that number
    };
    Kind kind = kNull;
    std::string path;
    int fd = -1;

    static ChildStream Null() { return {}; }
    static ChildStream Pipe() { return {kPipe, {}, -1}; }
    static ChildStream File(std::string path) { return {kFile, std::move(path), -1}; }
    static ChildStream Given(int fd) { return {kDescriptor, {}, fd}; }
    static ChildStream Inherited() { return {kInherited, {}, -1}; }
};

// How a child starts: the program, its words and environment, its descriptors, its account,
// directory and signals.
struct ChildOptions {
    // The program's path, or a name looked up in PATH when it has no slash.
    std::string program;
    // The words after the program's own name, which is argv0, or program when that is empty.
    std::vector<std::string> words;
    std::string argv0;
    // Exactly the environment the child gets, NAME=value each, unless it inherits this
    // process's; and, unless it names its own, GLIMMERPANE_RUNTIME_DIR naming a folder of this
    // process's alone, where the programs count their bounds apart from other tests' runs.
    std::vector<std::string> environment;
    bool inheritEnvironment = false;
    ChildStream input, output, error;
    // More descriptors the child gets: of this number, this process's descriptor (which stays
    // this process's). Every other descriptor of this process is closed in the child.
    std::vector<std::pair<int, int>> descriptors;
    // Descriptors closed once the others are in place, as a parent that left them closed.
    std::vector<int> closed;
    // Where it starts; this process's directory when empty.
    std::string directory;
    // As root, the account it runs as; this process's when not root or not given.
    std::optional<std::pair<uid_t, gid_t>> account;
    // Sent to the child when this process ends, even without running destructors; a child
    // started after this process ended exits at once. 0: none.
    int deathSignal = 0;
    // A process group of its own, ended as a whole.
    bool ownGroup = false;
    // SIGPIPE ignored, as some servers leave it; otherwise every signal has its default action.
    // No signal is blocked.
    bool pipeSignalIgnored = false;
};

// How a child ended: its exit status or -1, and the signal that ended it or 0.
struct ExitStatus {
    int status = -1;
    int signal = 0;
};

// What a child wrote to its pipes until it ended.
struct Collected {
    std::string out, err;
    ExitStatus exit;
    // It still ran at the deadline and was killed: exit says so.
    bool timedOut = false;
};

// A started child process, killed (with its group, when it has one) and reaped with the object
// when it still runs.
class ChildProcess {
public:
    // Throws std::runtime_error naming the cause when the program can not be started.
    explicit ChildProcess(const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The child's pid while it has not been reaped, -1 after.
    pid_t Pid() const { return fPid; }
    // This process's ends of the pipes asked for; -1 for the others.
    Descriptor& Input() { return fInput; }
    Descriptor& Output() { return fOutput; }
    Descriptor& Error() { return fError; }

    // Waits up to timeoutMs (-1: without end) for the child to end and reaps it; none when it
    // still runs.
    std::optional<ExitStatus> Wait(int timeoutMs);
    // Sends the signal to the child, or to its group when it has one.
    void Signal(int signal) const;
    // SIGCONT and SIGTERM, up to graceMs for it to end, then SIGKILL; reaped either way.
    ExitStatus Stop(int graceMs);
    // SIGKILL, and reaped.
    ExitStatus Kill();
    // Reads the output and error pipes (those asked for) to their end and reaps the child, all
    // within timeoutMs; kills it at the deadline.
    Collected Collect(int timeoutMs);

private:
    pid_t fPid = -1;
    bool fOwnGroup = false;
    ExitStatus fExit;
    Descriptor fInput, fOutput, fError;
};
