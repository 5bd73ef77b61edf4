#pragma once

#include <sys/uio.h>

#include <cstddef>

// The 500 page's HTML, the one source of both programs' failure pages: the snapshot's page
// after its CGI header block, the stream's last part.

// "MESSAGE: DESCRIPTION" and a line end, DESCRIPTION the C library's text for errno as it is
// when the line is made. Cut to 511 bytes, its line end kept. Allocates nothing.
class FailureLine {
public:
    explicit FailureLine(const char* message);
    FailureLine(const FailureLine&) = delete;
    FailureLine& operator=(const FailureLine&) = delete;

    const char* Bytes() const { return fBytes; }
    size_t Length() const { return fLength; }

private:
    char fBytes[512];
    size_t fLength = 0;
};

// The page's HTML around the line, as pieces to write in order: its head, the line, its tail.
// The line must outlive the pieces.
constexpr int kErrorHtmlPieces = 3;
void GetErrorHtml(const FailureLine& line, iovec pieces[kErrorHtmlPieces]);
