#pragma once

// One line on standard error naming why a step failed, "<program>: <text>", for the operator:
// under a web server it goes to the server's error log, not to the client. Written with one
// write, before the program's error page takes over standard error; errno is left as it was,
// since the page describes it.
void LogFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While one lives, each line LogFailure writes begins with its text and ": ": what led to the
// step that failed, which the step's own line does not tell. One at a time; errno is left as it
// was.
class FailureContext {
public:
    explicit FailureContext(const char* format, ...) __attribute__((format(printf, 2, 3)));
    ~FailureContext();
    FailureContext(const FailureContext&) = delete;
    FailureContext& operator=(const FailureContext&) = delete;
};
