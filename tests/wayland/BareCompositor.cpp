#include "BareCompositor.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <wayland-server.h>

#include "wlr-screencopy-unstable-v1-server-protocol.h"

namespace {

BareCompositor* Of(wl_resource* resource) {
    return static_cast<BareCompositor*>(wl_resource_get_user_data(resource));
}

void Destroy(wl_client*, wl_resource* resource) {
    wl_resource_destroy(resource);
}

const struct wl_output_interface kOutputRequests = {Destroy};

// A 640 x 480 output at the layout's origin.
void BindOutput(wl_client* client, void*, uint32_t version, uint32_t id) {
    wl_resource* resource = wl_resource_create(client, &wl_output_interface, int(version), id);
    if (resource == nullptr) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(resource, &kOutputRequests, nullptr, nullptr);
    wl_output_send_geometry(resource, 0, 0, 0, 0, WL_OUTPUT_SUBPIXEL_UNKNOWN, "bare", "bare",
                            WL_OUTPUT_TRANSFORM_NORMAL);
    wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT, 640, 480, 60000);
    if (version >= WL_OUTPUT_DONE_SINCE_VERSION)
        wl_output_send_done(resource);
}

void BindOutputAndRefuse(wl_client* client, void*, uint32_t version, uint32_t id) {
    wl_resource* resource = wl_resource_create(client, &wl_output_interface, int(version), id);
    if (resource == nullptr) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_post_error(resource, 0, "this output takes no clients");
}

// The output of a compositor with screencopy, as its script describes it.
void SendGeometry(wl_resource* resource, int32_t transform) {
    const auto* output = static_cast<BareCompositor::Output*>(wl_resource_get_user_data(resource));
    wl_output_send_geometry(resource, output->place.x, output->place.y, 0, 0,
                            WL_OUTPUT_SUBPIXEL_UNKNOWN, "bare", "bare", transform);
}

void BindScriptedOutput(wl_client* client, void* data, uint32_t version, uint32_t id) {
    auto* output = static_cast<BareCompositor::Output*>(data);
    wl_resource* resource = wl_resource_create(client, &wl_output_interface, int(version), id);
    if (resource == nullptr) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(resource, &kOutputRequests, output, nullptr);
    SendGeometry(resource, output->compositor->Screencopy().transform);
    wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT, output->place.width, output->place.height,
                        60000);
    if (version >= WL_OUTPUT_DONE_SINCE_VERSION)
        wl_output_send_done(resource);
}

BareCompositor::Output* OutputOf(wl_resource* resource) {
    return static_cast<BareCompositor::Output*>(wl_resource_get_user_data(resource));
}

// Fills what the client's buffer holds, within its own size, and says the frame is ready.
void Copy(wl_client*, wl_resource* frame, wl_resource* buffer) {
    const BareCompositor::Output* output = OutputOf(frame);
    BareCompositor* compositor = output->compositor;
    const BareScreencopy& script = compositor->Screencopy();
    if (wl_shm_buffer* shm = wl_shm_buffer_get(buffer)) {
        wl_shm_buffer_begin_access(shm);
        auto* bytes = static_cast<uint8_t*>(wl_shm_buffer_get_data(shm));
        const int32_t stride = wl_shm_buffer_get_stride(shm);
        const int32_t width = wl_shm_buffer_get_width(shm);
        const int32_t height = wl_shm_buffer_get_height(shm);
        for (int32_t y = 0; y < height; y++) {
            const uint32_t* pixel = script.lowerPixel != 0 && !output->placed && y >= height / 2
                                        ? &script.lowerPixel
                                        : &output->place.pixel;
            for (int32_t x = 0; x < width && int64_t(x) * 4 + 4 <= stride; x++)
                std::memcpy(bytes + int64_t(y) * stride + x * 4, pixel, 4);
        }
        wl_shm_buffer_end_access(shm);
    }
    zwlr_screencopy_frame_v1_send_flags(frame, script.flags);
    zwlr_screencopy_frame_v1_send_ready(frame, 0, 0, 0);
    compositor->FrameCopied();
}

void CopyWithDamage(wl_client* client, wl_resource* frame, wl_resource* buffer) {
    if (!OutputOf(frame)->compositor->Screencopy().holdDamagedCopies)
        Copy(client, frame, buffer);
}

const struct zwlr_screencopy_frame_v1_interface kFrameRequests = {Copy, Destroy, CopyWithDamage};

void CaptureOutput(wl_client* client, wl_resource* manager, uint32_t id, int32_t,
                   wl_resource* outputResource) {
    BareCompositor* compositor = Of(manager);
    BareCompositor::Output* output = OutputOf(outputResource);
    wl_resource* frame = wl_resource_create(client, &zwlr_screencopy_frame_v1_interface,
                                            wl_resource_get_version(manager), id);
    if (frame == nullptr) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(frame, &kFrameRequests, output, nullptr);
    const BareScreencopy& script = compositor->Screencopy();
    if (script.turnEachFrame)
        compositor->FrameAsked();
    if (output->placed) {
        const auto width = uint32_t(output->place.width);
        const auto height = uint32_t(output->place.height);
        zwlr_screencopy_frame_v1_send_buffer(frame, WL_SHM_FORMAT_XRGB8888, width, height,
                                             width * 4);
    } else {
        zwlr_screencopy_frame_v1_send_buffer(frame, script.format, script.width, script.height,
                                             script.stride);
    }
    if (wl_resource_get_version(frame) >= ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION)
        zwlr_screencopy_frame_v1_send_buffer_done(frame);
}

void CaptureRegion(wl_client* client, wl_resource* manager, uint32_t id, int32_t cursor,
                   wl_resource* output, int32_t, int32_t, int32_t, int32_t) {
    CaptureOutput(client, manager, id, cursor, output);
}

const struct zwlr_screencopy_manager_v1_interface kManagerRequests = {CaptureOutput, CaptureRegion,
                                                                      Destroy};

void BindScreencopy(wl_client* client, void* data, uint32_t version, uint32_t id) {
    wl_resource* resource =
        wl_resource_create(client, &zwlr_screencopy_manager_v1_interface, int(version), id);
    if (resource == nullptr) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(resource, &kManagerRequests, data, nullptr);
}

// A listening socket at path, for the display to take.
int ListeningSocket(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("can not listen on " + path);
    }
    return fd;
}

}  // namespace

BareCompositor::BareCompositor(Kind kind) {
    Listen();
    if (kind == Kind::kWithoutScreencopy)
        wl_display_init_shm(fDisplay);
    wl_global_create(fDisplay, &wl_output_interface, 3, nullptr,
                     kind == Kind::kWithoutScreencopy ? BindOutput : BindOutputAndRefuse);
    Run();
}

BareCompositor::BareCompositor(const BareScreencopy& screencopy) : fScreencopy(screencopy) {
    Listen();
    wl_display_init_shm(fDisplay);
    if (screencopy.outputs.empty()) {
        fOutputs.push_back(
            {this, {0, 0, screencopy.modeWidth, screencopy.modeHeight, screencopy.pixel}, false});
    } else {
        for (const BareOutput& place : screencopy.outputs) fOutputs.push_back({this, place, true});
    }
    for (Output& output : fOutputs)
        wl_global_create(fDisplay, &wl_output_interface, 3, &output, BindScriptedOutput);
    wl_global_create(fDisplay, &zwlr_screencopy_manager_v1_interface, 3, this, BindScreencopy);
    Run();
}

BareCompositor::~BareCompositor() {
    fStopping = true;
    if (fThread.joinable())
        fThread.join();
    // A client still connected (a frame source lingers after its last viewer) goes first, or
    // its resources outlive the display.
    if (fDisplay != nullptr) {
        wl_display_destroy_clients(fDisplay);
        wl_display_destroy(fDisplay);
    }
    unlink(fSocket.c_str());
    rmdir(fDirectory.c_str());
}

void BareCompositor::Listen() {
    char pattern[] = "/tmp/glimmerpane-bare.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("can not make a directory for the socket");
    fDirectory = pattern;
    fSocket = fDirectory + "/wayland-0";
    fDisplay = wl_display_create();
    if (fDisplay == nullptr || wl_display_add_socket_fd(fDisplay, ListeningSocket(fSocket)) != 0)
        throw std::runtime_error("can not start the bare compositor");
}

void BareCompositor::Run() {
    fThread = std::thread([this] {
        wl_event_loop* loop = wl_display_get_event_loop(fDisplay);
        while (!fStopping) {
            wl_event_loop_dispatch(loop, 20);
            wl_display_flush_clients(fDisplay);
        }
    });
}

void BareCompositor::FrameCopied() {
    if (++fFramesCopied == fScreencopy.changeAfter)
        Turn(fScreencopy.laterTransform);
}

void BareCompositor::FrameAsked() {
    Turn(++fFramesAsked % 2);
}

void BareCompositor::Turn(int32_t transform) {
    // Every client's every output is told; the clients here have one each.
    wl_list* clients = wl_display_get_client_list(fDisplay);
    wl_client* client;
    wl_client_for_each(client, clients) {
        wl_client_for_each_resource(
            client,
            [](wl_resource* resource, void* data) {
                if (wl_resource_instance_of(resource, &wl_output_interface, &kOutputRequests)) {
                    SendGeometry(resource, *static_cast<int32_t*>(data));
                    wl_output_send_done(resource);
                }
                return WL_ITERATOR_CONTINUE;
            },
            &transform);
    }
}
