#pragma once

// A closed standard descriptor is the next one a file is opened on, and what is meant for
// standard output would then go to that file, or to a display server's socket. Opens /dev/null
// onto each of descriptors 0 to 2 that is closed; call it before connecting. errno is left as
// it was: the error page describes it.
void HoldStandardDescriptors();

// fd when it lies above the standard descriptors; otherwise a copy of it above them, closed on
// exec, and fd closed: where /dev/null could not be held there, a socket or file the platform
// keeps open would take a closed standard descriptor's place. -1 for -1, and -1 with errno
// when no copy can be made (fd closed too).
int AboveStandardDescriptors(int fd);
