#include "Process.h"

#include <utility>

Outcome RunProgram(const std::string& program, const std::vector<std::string>& words,
                   const std::vector<std::string>& environment, int timeoutMs) {
    ChildOptions options;
    options.program = program;
    options.words = words;
    options.environment = environment;
    options.output = ChildStream::Pipe();
    options.error = ChildStream::Pipe();
    ChildProcess child(options);
    Collected collected = child.Collect(timeoutMs);
    Outcome outcome;
    outcome.out = std::move(collected.out);
    outcome.err = std::move(collected.err);
    outcome.status = collected.exit.status;
    outcome.signal = collected.exit.signal;
    outcome.timedOut = collected.timedOut;
    return outcome;
}
