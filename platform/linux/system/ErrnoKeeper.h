#pragma once

#include <cerrno>

// Puts errno back, when it goes, to what it was when it was made: for the cleanup and the
// quiet steps that must not change what errno says of the step that failed before them.
class ErrnoKeeper {
public:
    ErrnoKeeper() noexcept : fSaved(errno) {}
    ~ErrnoKeeper() {
        if (fKeeping)
            errno = fSaved;
    }

    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

    // Leaves errno as the steps since have set it.
    void Release() noexcept { fKeeping = false; }

private:
    int fSaved;
    bool fKeeping = true;
};
