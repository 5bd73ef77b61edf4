#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// How a child process ended and what it wrote.
struct Outcome {
    std::string out;
    std::string err;
    // The exit status, or -1 when the process did not exit normally.
    int status = -1;
    // The signal that ended it, 0 when it exited.
    int signal = 0;
};

// Runs program with the words and exactly the environment given (NAME=value entries), standard
// input on /dev/null, and collects both output streams until it ends.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& words,
                   const std::vector<std::string>& environment);

// Forks a child that gets signal when this process ends, even without running destructors, and
// that exits at once when this process has ended already; throws when fork fails. Returns the
// child's pid in this process, 0 in the child.
pid_t ForkTiedToThisProcess(int signal);

// Asks the child to end with SIGTERM, waits up to graceMs for it, then kills it; reaps it either
// way, so nothing is left behind.
void StopChild(pid_t pid, int graceMs);
