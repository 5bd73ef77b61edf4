#pragma once

#include <sys/stat.h>

#include <atomic>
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

// A source's time to take viewers and to end, as both kinds serve them: it takes viewers on the
// listening socket until it is ending, once it has had a viewer, or has had none for
// kSourceLinger, then gives up its capture slot and its socket's name, tells its capture to
// stop, and is done once its viewers have gone or kSourceLastWords have passed.
class SourceLife {
public:
    // folder, key and bound as Withdraw takes them; they outlive this.
    SourceLife(const FileDescriptor& folder, const SourceKey& key, const struct stat& bound,
               FileDescriptor listener, FileDescriptor slot);

    // The listening socket while viewers are taken, else -1: what poll is to watch.
    int Listener() const { return fListening ? fListener.Get() : -1; }
    // How long poll may wait, in milliseconds, with viewers or none.
    int PollMilliseconds(bool noViewers) const;
    // A viewer that poll found waiting: its socket, non-blocking, when it is this user's;
    // invalid otherwise.
    FileDescriptor Accept();
    // After a round: stops taking viewers once ending or alone for too long, setting stop, and
    // tells whether the source is done.
    bool Done(bool noViewers, bool ending, std::atomic<bool>* stop);

private:
    using Clock = std::chrono::steady_clock;

    const FileDescriptor& fFolder;
    const SourceKey& fKey;
    struct stat fBound;
    FileDescriptor fListener;
    FileDescriptor fSlot;
    bool fListening = true;
    bool fServed = false;
    Clock::time_point fAlone = Clock::now();
    Clock::time_point fLastWords{};
};
