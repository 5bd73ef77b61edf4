#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <SupportDefs.h>

#include "Deadline.h"

// The bytes of a small regular file, read on a thread of its own. Looking up, opening or
// reading a file on a network file system whose server has gone waits in the kernel for as long
// as the server is away, and no flag bounds that; the caller waits for the thread only until its
// deadline and then goes on without the file, leaving the thread to finish (or to end with the
// process) alone. Only a regular file of at most the bytes asked for is opened, and then
// non-blocking: a FIFO, a device or a directory never is, so none can block the open or feed
// the read without end.
class SmallFileRead {
public:
    enum class Outcome {
        kRead,        // Bytes() holds the whole file
        kMissing,     // no such file (ENOENT, ENOTDIR)
        kNotRegular,  // FileType() tells what it is
        kTooLarge,    // FileSize() tells how large
        kFailed,      // Error() tells why
        kLate,        // not read by the deadline
    };

    // Starts reading the file at path, of at most maxBytes. The path is copied.
    SmallFileRead(const char* path, size_t maxBytes);
    // Leaves a thread that is still reading to finish alone; errno is left as it was.
    ~SmallFileRead();

    SmallFileRead(const SmallFileRead&) = delete;
    SmallFileRead& operator=(const SmallFileRead&) = delete;

    // Waits until the read is over or the deadline has passed. errno is left as it was.
    Outcome Wait(const Deadline& deadline);

    const uint8* Bytes() const;
    size_t Size() const;
    // The errno of kFailed and kMissing.
    int Error() const;
    // st_mode's file type, and the device of a device, of kNotRegular.
    mode_t FileType() const;
    dev_t Device() const;
    // st_size of kTooLarge.
    int64 FileSize() const;

private:
    struct Shared;
    static void* Read(void* shared);
    static void Release(Shared* shared);

    Shared* fShared = nullptr;
    pthread_t fThread{};
    bool fRunning = false;
    Outcome fOutcome = Outcome::kLate;
};
