#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "ChildProcess.h"

// How a child process ended and what it wrote.
struct Outcome {
    std::string out;
    std::string err;
    // The exit status, or -1 when the process did not exit normally.
    int status = -1;
    // The signal that ended it, 0 when it exited.
    int signal = 0;
    // It still ran after the time it was given and was killed.
    bool timedOut = false;
};

// Runs program with the words and exactly the environment given (NAME=value entries), standard
// input on /dev/null, and collects both output streams until it ends; kills it when it runs
// longer than timeoutMs.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& words,
                   const std::vector<std::string>& environment, int timeoutMs = 120000);
