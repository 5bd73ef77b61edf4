#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Response.h"

namespace {

constexpr char kHead[] =
    "Status: 500 Internal Error\n"
    "Content-Type: text/html\n"
    "\n"
    "<html><head><title>500 Internal Server Error</title></head><body>"
    "<h1>operation failed</h1>\n";
constexpr char kTail[] = "</body></html>\n";

}  // namespace

void WriteErrorPage(const char* message) {
    BoundedWriter& output = StandardOutput();
    output.Write(kHead, sizeof kHead - 1);
    dup2(STDOUT_FILENO, STDERR_FILENO);
    // The failure line as perror would write it on the descriptor that is now both: the
    // description of errno as the steps before left it. It goes through the same bounded writer,
    // after the head and before the tail.
    char line[512];
    int length = std::snprintf(line, sizeof line, "%s: %s\n", message, std::strerror(errno));
    if (length < 0)
        length = 0;
    if (size_t(length) >= sizeof line) {
        length = int(sizeof line) - 1;
        line[length - 1] = '\n';
    }
    output.Write(line, size_t(length));
    output.Write(kTail, sizeof kTail - 1);
}
