#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The file's bytes; what could be read of it when it goes meanwhile (a process that ends).
std::string ReadWholeFile(const std::string& path);

// The processes whose command line names them the frame source of the display: the one that
// captures for every stream of it.
std::vector<pid_t> SourcesOf(const std::string& display);

// The one source of the display, waited for a little: it may be starting. Throws when there is
// none, or more than one.
pid_t SourceOf(const std::string& display);

// The sockets the X server holds (those it listens on, and one a client), once the count has
// held for 200 ms: a client that has just closed its connection (a painter of the test) may not
// have been taken away yet.
int SocketsOf(pid_t server);
