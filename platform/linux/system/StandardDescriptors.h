#pragma once

// A closed standard descriptor is the next one a file is opened on, and what is meant for
// standard output would then go to that file, or to a display server's socket. Opens /dev/null
// onto each of descriptors 0 to 2 that is closed; call it before connecting. errno is left as
// it was: the error page describes it.
void HoldStandardDescriptors();
