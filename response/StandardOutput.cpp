#include <unistd.h>

#include "Response.h"

BoundedWriter& StandardOutput() {
    static BoundedWriter output(STDOUT_FILENO);
    return output;
}
