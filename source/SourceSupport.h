#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "FileDescriptor.h"
#include "FrameSource.h"

// What both kinds of frame source do alike: who may attach, how a source ends and what it
// leaves its viewers.

// A source with no viewer for this long ends: a page that reloads finds it still there.
constexpr auto kSourceLinger = std::chrono::seconds(3);
// How long the last message may take to reach the viewers before the source ends anyway.
constexpr auto kSourceLastWords = std::chrono::seconds(2);

// Whether the peer of the socket is this process's user.
bool SameUser(int socket);

// Takes the socket's name away, under the lock the viewers start sources under, unless another
// source has taken the name since it was bound (bound, its status then).
void Withdraw(const FileDescriptor& folder, const SourceKey& key, const struct stat& bound);

// The lines the source left on its standard error, a pipe of its own, so far: the last of
// them, which name the failure, where there are more than a message holds.
std::string OperatorLines(const FileDescriptor& lines);
