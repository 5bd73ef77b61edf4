#pragma once

// One line on standard error naming why a step failed, "<program>: <text>", for the operator:
// under a web server it goes to the server's error log, not to the client. Written with one
// write, before the program's error page takes over standard error; errno is left as it was,
// since the page describes it.
void LogFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
