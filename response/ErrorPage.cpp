#include <unistd.h>
#include <cstdio>

#include "Response.h"

void WriteErrorPage(const char* message) {
    std::puts("Status: 500 Internal Error");
    std::puts("Content-Type: text/html\n");
    std::puts(
        "<html><head><title>500 Internal Server Error</title></head><body>"
        "<h1>operation failed</h1>");
    // The failure line goes out unbuffered on descriptor 2, so what stdout holds must leave
    // first.
    std::fflush(stdout);
    dup2(STDOUT_FILENO, STDERR_FILENO);
    std::perror(message);
    std::puts("</body></html>");
}
