#pragma once

#include <SupportDefs.h>

// libwayland-client, loaded when the first Wayland connection is made instead of with the
// program, so that an X11 run never maps it and libffi. The wl_* functions the backend calls
// (those of wayland-client-core.h it uses, and through them every request of the generated
// protocol headers) are defined in WaylandClientLibrary.cpp and call into the loaded library;
// the interface tables are the backend's own, made from the core protocol's description at build
// time. Loaded once a process and never unloaded.
//
// B_OK once the library and every function the backend calls are there. Otherwise B_ERROR, after
// the operator's line with the loader's words, and errno: EMFILE or ENFILE when no descriptor
// was left to open it with, ELIBACC when it can not be loaded for another reason (not
// installed, unreadable, no memory to map it), ENOSYS when it lacks a function (older than
// 1.20). Every wl_* function called while it is not loaded fails so, as it fails for a
// connection that broke: a null object, -1, or nothing done.
status_t LoadWaylandClient();
