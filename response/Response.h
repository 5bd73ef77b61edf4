#pragma once

#include <cstddef>

#include "ResponseSink.h"

// The snapshot's two responses, written to the sink handed in; which descriptor that is, and
// where standard error points, the program's main decides.

// Writes the CGI success response: the header block unless debug, then the image bytes. Raises
// SnapshotFailure("write failed") when the sink takes fewer bytes than length.
void WriteImageResponse(ResponseSink& output, const void* bytes, size_t length, bool debug);

// Writes the 500 page naming the failure, in three writes: the header block with the page's
// head, the failure line, the page's tail.
void WriteErrorPage(ResponseSink& output, const char* message);
