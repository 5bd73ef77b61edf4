#pragma once

#include <cstddef>

// Writes the CGI success response: the header block unless debug, then the image bytes, and
// flushes them. Raises SnapshotFailure("write failed") when standard output takes fewer bytes
// than length.
void WriteImageResponse(const void* bytes, size_t length, bool debug);

// Writes the 500 page naming the failure. From here on standard error is standard output.
void WriteErrorPage(const char* message);
