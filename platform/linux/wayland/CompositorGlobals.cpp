#include "CompositorGlobals.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include <wayland-client.h>

#include "ErrnoKeeper.h"
#include "FailureLog.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

struct CompositorGlobals::Output {
    ~Output() {
        if (xdgOutput != nullptr)
            zxdg_output_v1_destroy(xdgOutput);
        if (state.output != nullptr)
            wl_output_destroy(state.output);
    }

    // What the events since the last done said; a done makes it the state. Before version 2
    // there is no done, and each event holds at once.
    void Apply() {
        if (wl_output_get_version(state.output) < WL_OUTPUT_DONE_SINCE_VERSION)
            Done();
    }
    void Done() {
        state.modeWidth = pending.modeWidth;
        state.modeHeight = pending.modeHeight;
        state.transform = pending.transform;
        state.scale = pending.scale;
    }

    CompositorGlobals* globals = nullptr;
    OutputState state;
    OutputState pending;
    uint32 name = 0;
    zxdg_output_v1* xdgOutput = nullptr;
    std::unique_ptr<Output> next;
};

namespace {

using Output = CompositorGlobals::Output;

// The newest version of each interface whose events are handled here.
constexpr uint32 kShmVersion = 1;
constexpr uint32 kScreencopyVersion = 3;
constexpr uint32 kOutputVersion = 3;
constexpr uint32 kXdgOutputVersion = 3;

template <typename T>
T* Bind(wl_registry* registry, uint32 name, const wl_interface* interface, uint32 offered,
        uint32 newest) {
    return static_cast<T*>(
        wl_registry_bind(registry, name, interface, offered < newest ? offered : newest));
}

Output* Of(void* data) {
    return static_cast<Output*>(data);
}

void Geometry(void* data, wl_output*, int32 x, int32 y, int32, int32, int32, const char*,
              const char*, int32 transform) {
    Output* output = Of(data);
    // Undoing any other would read outside the frame.
    if (transform < WL_OUTPUT_TRANSFORM_NORMAL || transform > WL_OUTPUT_TRANSFORM_FLIPPED_270) {
        output->globals->Refuse("gives output transform %d, which is none of 0-7", transform);
        return;
    }
    if (!output->state.hasLogicalPosition) {
        output->state.x = x;
        output->state.y = y;
    }
    output->pending.transform = transform;
    output->Apply();
}

void Mode(void* data, wl_output*, uint32 flags, int32 width, int32 height, int32) {
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0)
        return;
    Output* output = Of(data);
    // The frame of the output is a wl_shm buffer of the mode's size: at most INT32_MAX bytes.
    if (width < 1 || height < 1 || int64(width) * height * 4 > INT32_MAX) {
        output->globals->Refuse("gives an output mode of %d x %d, which no frame can hold", width,
                                height);
        return;
    }
    output->pending.modeWidth = width;
    output->pending.modeHeight = height;
    output->Apply();
}

void Scale(void* data, wl_output*, int32 factor) {
    Output* output = Of(data);
    if (factor < 1) {
        output->globals->Refuse("gives output scale %d", factor);
        return;
    }
    output->pending.scale = factor;
    output->Apply();
}

void OutputDone(void* data, wl_output*) {
    Of(data)->Done();
}

void OutputText(void*, wl_output*, const char*) {}

const wl_output_listener kOutputListener = {Geometry, Mode,       OutputDone,
                                            Scale,    OutputText, OutputText};

void LogicalPosition(void* data, zxdg_output_v1*, int32 x, int32 y) {
    OutputState& state = Of(data)->state;
    state.x = x;
    state.y = y;
    state.hasLogicalPosition = true;
}

void LogicalSize(void*, zxdg_output_v1*, int32, int32) {}
void XdgDone(void*, zxdg_output_v1*) {}
void XdgText(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener kXdgOutputListener = {LogicalPosition, LogicalSize, XdgDone, XdgText,
                                                    XdgText};

const wl_registry_listener kRegistryListener = {
    [](void* data, wl_registry* registry, uint32 name, const char* interface, uint32 version) {
        static_cast<CompositorGlobals*>(data)->OnGlobal(registry, name, interface, version);
    },
    [](void*, wl_registry*, uint32) {}};

}  // namespace

CompositorGlobals::CompositorGlobals(WaylandConnection& connection)
    : fConnection(connection), fLastOutput(&fOutputs) {}

CompositorGlobals::~CompositorGlobals() {
    const ErrnoKeeper keep;
    // Unlinked one at a time, so that a long list is not freed by deep recursion.
    while (fOutputs != nullptr) fOutputs = std::move(fOutputs->next);
    if (fXdgOutputs != nullptr)
        zxdg_output_manager_v1_destroy(fXdgOutputs);
    if (fScreencopy != nullptr)
        zwlr_screencopy_manager_v1_destroy(fScreencopy);
    if (fShm != nullptr)
        wl_shm_destroy(fShm);
    if (fRegistry != nullptr)
        wl_registry_destroy(fRegistry);
}

void CompositorGlobals::Refuse(const char* format, ...) {
    char text[160];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    fConnection.Refuse("compositor %s %s", fConnection.Name(), text);
}

void CompositorGlobals::OnGlobal(wl_registry* registry, uint32 name, const char* interface,
                                 uint32 version) {
    if (std::strcmp(interface, wl_shm_interface.name) == 0 && fShm == nullptr) {
        fShm = Bind<wl_shm>(registry, name, &wl_shm_interface, version, kShmVersion);
        fOutOfMemory |= fShm == nullptr;
    } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 &&
               fScreencopy == nullptr) {
        fScreencopy = Bind<zwlr_screencopy_manager_v1>(
            registry, name, &zwlr_screencopy_manager_v1_interface, version, kScreencopyVersion);
        fOutOfMemory |= fScreencopy == nullptr;
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 &&
               fXdgOutputs == nullptr) {
        fXdgOutputs = Bind<zxdg_output_manager_v1>(
            registry, name, &zxdg_output_manager_v1_interface, version, kXdgOutputVersion);
        fOutOfMemory |= fXdgOutputs == nullptr;
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        std::unique_ptr<Output> output(new (std::nothrow) Output);
        if (output == nullptr) {
            fOutOfMemory = true;
            return;
        }
        output->name = name;
        output->globals = this;
        output->state.output =
            Bind<wl_output>(registry, name, &wl_output_interface, version, kOutputVersion);
        if (output->state.output == nullptr) {
            fOutOfMemory = true;
            return;
        }
        wl_output_add_listener(output->state.output, &kOutputListener, output.get());
        *fLastOutput = std::move(output);
        fLastOutput = &(*fLastOutput)->next;
    }
}

status_t CompositorGlobals::Discover(const Deadline& deadline) {
    fRegistry = wl_display_get_registry(fConnection.Get());
    if (fRegistry == nullptr)
        return fConnection.Failure();
    wl_registry_add_listener(fRegistry, &kRegistryListener, this);
    status_t status = fConnection.Roundtrip(deadline);
    if (status != B_OK)
        return status;
    if (fXdgOutputs != nullptr) {
        for (Output* output = fOutputs.get(); output != nullptr; output = output->next.get()) {
            output->xdgOutput =
                zxdg_output_manager_v1_get_xdg_output(fXdgOutputs, output->state.output);
            if (output->xdgOutput == nullptr) {
                fOutOfMemory = true;
                break;
            }
            zxdg_output_v1_add_listener(output->xdgOutput, &kXdgOutputListener, output);
        }
    }
    // The outputs' own events, and their places in the layout.
    status = fConnection.Roundtrip(deadline);
    if (status != B_OK)
        return status;
    if (fOutOfMemory) {
        errno = ENOMEM;
        LogFailure("no memory for the globals of compositor %s", fConnection.Name());
        return B_NO_MEMORY;
    }
    // Not said here: the screen may yet be the X display's (BScreen says it when it is not).
    if (fShm == nullptr || fScreencopy == nullptr) {
        errno = ENOTSUP;
        return B_UNSUPPORTED;
    }
    if (fOutputs == nullptr) {
        errno = ENODEV;
        LogFailure("compositor %s has no output", fConnection.Name());
        return B_ERROR;
    }
    if (MainOutput()->modeWidth == 0) {
        errno = EPROTO;
        LogFailure("compositor %s gives its main output no current mode", fConnection.Name());
        return B_IO_ERROR;
    }
    return B_OK;
}

const OutputState* CompositorGlobals::MainOutput() const {
    // By place alone: a compositor may advertise its outputs in any order, and one switched
    // off and on again comes last.
    const OutputState* main = nullptr;
    for (const Output* output = fOutputs.get(); output != nullptr; output = output->next.get()) {
        const OutputState& state = output->state;
        if (state.x == 0 && state.y == 0)
            return &state;
        if (main == nullptr || state.y < main->y || (state.y == main->y && state.x < main->x))
            main = &state;
    }
    return main;
}
