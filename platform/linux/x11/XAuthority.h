#pragma once

#include <optional>

#include <SupportDefs.h>

#include "Deadline.h"
#include "SmallFileRead.h"

// The authority file xcb would read for a cookie: the one XAUTHORITY names, or ~/.Xauthority
// (libXau's XauFileName). Its reading starts as the object is made, on a thread of its own, and
// goes on while the socket connects; only a regular file of at most kMaxBytes is read, so a
// FIFO, a device or a huge file costs nothing, and a home on a file system that has stopped
// answering costs the wait for it and no more.
class AuthorityFile {
public:
    // A cookie file holds a few entries of some 50 bytes each.
    static constexpr size_t kMaxBytes = size_t(64) << 10;

    AuthorityFile();

    AuthorityFile(const AuthorityFile&) = delete;
    AuthorityFile& operator=(const AuthorityFile&) = delete;

    // The file's bytes, waited for until the deadline; null, with *size 0, when there is none to
    // read. A file skipped for what it is, for its size, for an error or for being late gets one
    // operator line naming why, and the connection goes on without a cookie; a missing file
    // (the server lets this user in by who it is) and /dev/null (the usual way to say "no
    // cookie") are quiet. errno is left as it was.
    const uint8* Bytes(const Deadline& deadline, size_t* size);
    // The errno of a read that failed for want of descriptors or memory (EMFILE, ENFILE,
    // ENOMEM), which no cookie-less connection should hide; 0 otherwise.
    int OutOfResources() const { return fOutOfResources; }

private:
    const char* fPath = nullptr;
    std::optional<SmallFileRead> fRead;
    int fOutOfResources = 0;
};

// The cookie this process holds for the server at the other end of a connected socket, found in
// the authority file's bytes by the rule of libXau's XauGetBestAuthByAddr, which xcb uses: the
// first entry whose family and address are the server's as seen from here (this host's name for
// a local one) or FamilyWild, whose display number is the server's or empty, and whose name is
// MIT-MAGIC-COOKIE-1, the one kind taken. An entry cut short ends the file.
class XAuthority {
public:
    static constexpr char kName[] = "MIT-MAGIC-COOKIE-1";

    XAuthority(const uint8* file, size_t size, int socket, int display);

    // Whether there is a cookie; without one the connection goes without, and a server that lets
    // this user in by who it is still does.
    bool Found() const { return fData != nullptr; }
    // The cookie's bytes, in the file's memory.
    const uint8* Data() const { return fData; }
    uint16 DataLength() const { return fDataLength; }

private:
    const uint8* fData = nullptr;
    uint16 fDataLength = 0;
};
