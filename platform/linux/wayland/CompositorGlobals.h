#pragma once

#include <memory>

#include <SupportDefs.h>

#include "Deadline.h"
#include "WaylandConnection.h"

struct wl_output;
struct wl_registry;
struct wl_shm;
struct zwlr_screencopy_manager_v1;
struct zxdg_output_manager_v1;

// What the compositor says of one output.
struct OutputState {
    wl_output* output = nullptr;
    // Its top-left corner in the compositor's layout, from xdg_output when the compositor has
    // it, otherwise from wl_output.geometry.
    int32 x = 0;
    int32 y = 0;
    bool hasLogicalPosition = false;
    // As the last done event left them (each event at once before wl_output version 2),
    // checked as they came: the current mode, in the output's own pixels before its transform,
    // 0 x 0 until there is one; a wl_output.transform value, 0-7; a scale of 1 or more.
    int32 modeWidth = 0;
    int32 modeHeight = 0;
    int32 transform = 0;
    int32 scale = 1;
};

// The globals a capture needs, bound from the compositor's registry, and its outputs.
class CompositorGlobals {
public:
    explicit CompositorGlobals(WaylandConnection& connection);
    ~CompositorGlobals();

    CompositorGlobals(const CompositorGlobals&) = delete;
    CompositorGlobals& operator=(const CompositorGlobals&) = delete;

    // Binds the globals and learns where each output lies, in two round trips. B_OK when the
    // compositor offers shared memory, screencopy and an output; B_UNSUPPORTED (errno
    // ENOTSUP) when it lacks shared memory or screencopy, B_ERROR (errno ENODEV)
    // when it has no output; B_IO_ERROR (errno EPROTO) when it gives the main output no mode,
    // or a value that does not fit (Refuse); the connection's failures as they come.
    status_t Discover(const Deadline& deadline);

    wl_shm* Shm() const { return fShm; }
    zwlr_screencopy_manager_v1* Screencopy() const { return fScreencopy; }

    // The main screen: the output whose top-left corner is at (0, 0) of the layout, else the
    // top-most one, and of those the left-most; null when there is none.
    const OutputState* MainOutput() const;

    struct Output;

    // The connection's Refuse, the text after "compositor NAME ".
    void Refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Takes one global the registry announces: binds it when it is one a capture needs.
    void OnGlobal(wl_registry* registry, uint32 name, const char* interface, uint32 version);

private:
    WaylandConnection& fConnection;
    wl_registry* fRegistry = nullptr;
    wl_shm* fShm = nullptr;
    zwlr_screencopy_manager_v1* fScreencopy = nullptr;
    zxdg_output_manager_v1* fXdgOutputs = nullptr;
    // In the order advertised.
    std::unique_ptr<Output> fOutputs;
    // Where the next one advertised goes.
    std::unique_ptr<Output>* fLastOutput;
    bool fOutOfMemory = false;
};
