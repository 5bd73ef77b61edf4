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
