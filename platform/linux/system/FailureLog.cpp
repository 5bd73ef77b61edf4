#include "FailureLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "ErrnoKeeper.h"

namespace {

// The text of the FailureContext that lives, empty when none does.
char gContext[256];

}  // namespace

void LogFailure(const char* format, ...) {
    const ErrnoKeeper keep;
    // Longer lines are cut: the cause is named in their first words.
    char line[512];
    int length = std::snprintf(line, sizeof line, "%s: %s%s", program_invocation_short_name,
                               gContext, gContext[0] != '\0' ? ": " : "");
    if (length < 0 || length > int(sizeof line) - 2)
        length = 0;
    va_list arguments;
    va_start(arguments, format);
    const int text = std::vsnprintf(line + length, sizeof line - size_t(length), format, arguments);
    va_end(arguments);
    if (text > 0)
        length += text;
    if (length > int(sizeof line) - 1)
        length = int(sizeof line) - 1;
    line[length++] = '\n';
    const ssize_t written = write(STDERR_FILENO, line, size_t(length));
    (void)written;
}

FailureContext::FailureContext(const char* format, ...) {
    const ErrnoKeeper keep;
    va_list arguments;
    va_start(arguments, format);
    if (std::vsnprintf(gContext, sizeof gContext, format, arguments) < 0)
        gContext[0] = '\0';
    va_end(arguments);
}

FailureContext::~FailureContext() {
    gContext[0] = '\0';
}
