#pragma once

#include <SupportDefs.h>

#include "Deadline.h"
#include "FileDescriptor.h"

// Slots counted together by every run of this user: the first bytes of a file in the runtime
// directory, each held by a lock of an open file description. The kernel drops a holder's locks
// when it closes the file or dies, so a killed run frees its slots, and nothing it leaves behind
// holds one. Each claim opens the file anew: locks of one description never conflict with one
// another, so two claims of one process need two.
class SlotClaim {
public:
    SlotClaim() = default;
    SlotClaim(SlotClaim&&) noexcept = default;
    SlotClaim& operator=(SlotClaim&&) noexcept = default;
    SlotClaim(const SlotClaim&) = delete;
    SlotClaim& operator=(const SlotClaim&) = delete;

    // Takes count of the total slots of the file called name, trying again until deadline while
    // others hold too many. B_OK; B_TIMED_OUT when the deadline passed first; B_BAD_VALUE for a
    // count that can never fit; B_ERROR when the directory or the file can not be used, with the
    // operator's line saying why. errno is left as it was.
    static status_t Take(const char* name, uint32 total, uint32 count, const Deadline& deadline,
                         SlotClaim* claim);

    bool IsHeld() const { return fFile.Get() >= 0; }
    // The descriptor whose locks are the slots, -1 when none is held: a process forked while
    // the claim is held holds them too, for as long as its copy stays open.
    int Descriptor() const { return fFile.Get(); }

private:
    explicit SlotClaim(FileDescriptor file) : fFile(static_cast<FileDescriptor&&>(file)) {}

    FileDescriptor fFile;
};

// A bound read from the environment variable name: a whole number from 1 to most, or fallback
// where it is unset, empty or not such a number.
uint32 BoundFromEnvironment(const char* name, uint32 fallback, uint32 most);
