#pragma once

#include <cstddef>

#include "BoundedWriter.h"

// Standard output as the responses write to it: every write bounded, the description's flags
// left as the parent made them. One for the process, made at its first use.
BoundedWriter& StandardOutput();

// Writes the CGI success response: the header block unless debug, then the image bytes. Raises
// SnapshotFailure("write failed") when standard output takes fewer bytes than length.
void WriteImageResponse(const void* bytes, size_t length, bool debug);

// Writes the 500 page naming the failure. From here on standard error is standard output.
void WriteErrorPage(const char* message);
