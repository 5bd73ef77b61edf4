// The Wayland capture against a compositor that says anything. A scripted compositor on the
// other end of a socket pair (libwayland-server, in a thread of its own) offers the globals the
// input picks, at the versions it picks, and outputs with the geometry, transforms, modes,
// scales and xdg-output places it gives; it answers each frame asked for with the events the
// input lists, in any order: buffer offers true or false, flags, damage, ready and failed,
// changes of the output under the frame, a protocol error, a message cut off, silence, or a
// closed connection; a copy with damage now and then not at all. The capture runs as a request's
// does, then as a stream's: waits for a change and captures into rows of the screen's size. Each
// must end within its deadline with B_OK and a whole frame or with a failure whose errno names a
// cause, a wait for a change within its time and the deadline of the round trip after it; the
// damage told lies within the frame; memory stays in bounds (the sanitizers watch), and every pixel
// of a frame is one the compositor wrote into its buffer, each of them once: each pixel holds its
// own place in the buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <Screen.h>
#include <wayland-server.h>

#include "Check.h"
#include "FuzzInput.h"
#include "WaylandCapture.h"
#include "wlr-screencopy-unstable-v1-server-protocol.h"
#include "xdg-output-unstable-v1-server-protocol.h"

namespace {

// Short enough for many runs a second; a silent compositor costs one deadline a step.
constexpr int64_t kDeadlineMilliseconds = 30;
// The stream's captures after the first one.
constexpr int kRounds = 10;
// A side the checks refuse: its frame is past what shared memory holds.
constexpr int32_t kHugeSide = 0x40000000;

using Input = FuzzInput;

// Mostly the eight transforms; now and then one that is none of them, 8-23 or negative.
int32_t Transform(uint8_t byte) {
    if (byte < 224)
        return byte % 8;
    return byte < 240 ? 8 + (byte - 224) : int32_t(int8_t(byte));
}

// A side of a mode: small, or now and then empty or past every limit.
int32_t Side(uint8_t byte) {
    if (byte == 255)
        return 0;
    if (byte == 254)
        return kHugeSide;
    return 1 + byte % 48;
}

// What the compositor does after it has said what it was asked.
enum class Then { kGoOn, kSilence, kClose, kCutOff };

struct Compositor;

struct Output {
    Compositor* compositor = nullptr;
    int32_t x = 0, y = 0, transform = 0, width = 1, height = 1, scale = 1;
    std::vector<wl_resource*> resources;
};

struct Compositor {
    explicit Compositor(Input& input) : input(input) {}

    Input& input;
    wl_display* display = nullptr;
    // Null once it has gone, by the script or by hanging up.
    wl_client* client = nullptr;
    int fd = -1;
    Output outputs[3];
    uint32_t screencopyVersion = 3;
    Then then = Then::kGoOn;
};

// Forgets the client when it goes.
struct ClientGone {
    wl_listener listener;
    wl_client** client;
};

Compositor* Of(wl_resource* resource) {
    return static_cast<Compositor*>(wl_resource_get_user_data(resource));
}

void Destroy(wl_client*, wl_resource* resource) {
    wl_resource_destroy(resource);
}

const struct wl_output_interface kOutputRequests = {Destroy};

// Tells one client's output what the output is now: all of it, or a part.
void Describe(wl_resource* resource, const Output& output, uint8_t parts) {
    if ((parts & 1) == 0)
        wl_output_send_geometry(resource, output.x, output.y, 0, 0, WL_OUTPUT_SUBPIXEL_UNKNOWN,
                                "fuzz", "fuzz", output.transform);
    if ((parts & 2) == 0)
        wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT, output.width, output.height, 60000);
    if ((parts & 4) != 0)
        wl_output_send_mode(resource, 0, output.height, output.width, 30000);
    if ((parts & 8) == 0)
        wl_output_send_scale(resource, output.scale);
    if ((parts & 16) == 0)
        wl_output_send_done(resource);
}

void OutputGone(wl_resource* resource) {
    auto* output = static_cast<Output*>(wl_resource_get_user_data(resource));
    auto& list = output->resources;
    list.erase(std::remove(list.begin(), list.end(), resource), list.end());
}

void BindOutput(wl_client* client, void* data, uint32_t version, uint32_t id) {
    auto* output = static_cast<Output*>(data);
    wl_resource* resource = wl_resource_create(client, &wl_output_interface, int(version), id);
    if (resource == nullptr) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(resource, &kOutputRequests, output, OutputGone);
    output->resources.push_back(resource);
    Describe(resource, *output, output->compositor->input.Byte() & 0x1f & ~4);
}

const struct zxdg_output_v1_interface kXdgOutputRequests = {Destroy};

void GetXdgOutput(wl_client* client, wl_resource* manager, uint32_t id, wl_resource*) {
    Compositor* compositor = Of(manager);
    wl_resource* resource =
        wl_resource_create(client, &zxdg_output_v1_interface, wl_resource_get_version(manager), id);
    if (resource == nullptr) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(resource, &kXdgOutputRequests, compositor, nullptr);
    Input& input = compositor->input;
    const uint8_t parts = input.Byte();
    // Each value read in its own statement: the input's bytes go in their order.
    if ((parts & 1) == 0) {
        const int8_t x = int8_t(input.Byte());
        const int8_t y = int8_t(input.Byte());
        zxdg_output_v1_send_logical_position(resource, x, y);
    }
    if ((parts & 2) == 0) {
        const int8_t width = int8_t(input.Byte());
        const int8_t height = int8_t(input.Byte());
        zxdg_output_v1_send_logical_size(resource, width, height);
    }
    if ((parts & 4) == 0)
        zxdg_output_v1_send_done(resource);
}

const struct zxdg_output_manager_v1_interface kXdgManagerRequests = {Destroy, GetXdgOutput};

// Writes into each pixel of the client's buffer its own place, 1 + row * width + column, in
// its blue (and red), green and fourth bytes: what a frame holds tells where it came from.
void Fill(wl_resource* buffer) {
    wl_shm_buffer* shm = wl_shm_buffer_get(buffer);
    if (shm == nullptr)
        return;
    wl_shm_buffer_begin_access(shm);
    auto* bytes = static_cast<uint8_t*>(wl_shm_buffer_get_data(shm));
    const int64_t stride = wl_shm_buffer_get_stride(shm);
    const int64_t width = std::min<int64_t>(wl_shm_buffer_get_width(shm), stride / 4);
    const int64_t height = wl_shm_buffer_get_height(shm);
    for (int64_t y = 0; y < height; y++) {
        for (int64_t x = 0; x < width; x++) {
            const uint32_t place = uint32_t(1 + y * wl_shm_buffer_get_width(shm) + x);
            uint8_t* pixel = bytes + y * stride + x * 4;
            pixel[0] = pixel[2] = uint8_t(place);
            pixel[1] = uint8_t(place >> 8);
            pixel[3] = uint8_t(place >> 16);
        }
    }
    wl_shm_buffer_end_access(shm);
}

struct Frame {
    Compositor* compositor;
    Output* output;
};

// One event of a frame, or of its output, as the input picks; false once the frame's turn is
// over.
bool FrameEvent(wl_resource* resource, Frame& frame, bool copied) {
    Compositor& compositor = *frame.compositor;
    Input& input = compositor.input;
    Output& output = *frame.output;
    const uint8_t op = input.Byte() % 16;
    switch (op) {
        case 0: {
            // A true offer, and the end of the offers; a frame once copied is ready.
            if (copied) {
                zwlr_screencopy_frame_v1_send_flags(resource, input.Byte() & 1);
                zwlr_screencopy_frame_v1_send_ready(resource, 0, 0, 0);
                return false;
            }
            static constexpr uint32_t kFormats[] = {WL_SHM_FORMAT_XRGB8888, WL_SHM_FORMAT_ARGB8888,
                                                    WL_SHM_FORMAT_XBGR8888, WL_SHM_FORMAT_ABGR8888,
                                                    WL_SHM_FORMAT_RGB565};
            const uint8_t choice = input.Byte();
            const uint32_t format = kFormats[choice % 8 < 5 ? choice % 8 : 0];
            const uint32_t padding = 4 * (input.Byte() % 3);
            zwlr_screencopy_frame_v1_send_buffer(resource, format, uint32_t(output.width),
                                                 uint32_t(output.height),
                                                 uint32_t(output.width) * 4 + padding);
            if (compositor.screencopyVersion >= 3)
                zwlr_screencopy_frame_v1_send_buffer_done(resource);
            return false;
        }
        case 1: {
            uint32_t offer[4] = {input.Byte() % 8u};
            for (int i = 1; i < 4; i++) offer[i] = input.Long();
            zwlr_screencopy_frame_v1_send_buffer(resource, offer[0], offer[1], offer[2], offer[3]);
            return true;
        }
        case 2: {
            const uint32_t format = input.Long();
            const uint8_t width = input.Byte();
            zwlr_screencopy_frame_v1_send_linux_dmabuf(resource, format, width, input.Byte());
            return true;
        }
        case 3:
            zwlr_screencopy_frame_v1_send_buffer_done(resource);
            return true;
        case 4:
            zwlr_screencopy_frame_v1_send_flags(resource, input.Long());
            return true;
        case 5:
            zwlr_screencopy_frame_v1_send_ready(resource, 0, 0, 0);
            return !copied;
        case 6:
            zwlr_screencopy_frame_v1_send_failed(resource);
            return false;
        case 7: {
            uint8_t box[4];
            for (uint8_t& side : box) side = input.Byte();
            zwlr_screencopy_frame_v1_send_damage(resource, box[0], box[1], box[2], box[3]);
            return true;
        }
        case 8:
            // The output changes under the frame.
            output.transform = Transform(input.Byte());
            output.width = Side(input.Byte());
            output.height = Side(input.Byte());
            output.scale = 1 + input.Byte() % 3;
            for (wl_resource* described : output.resources)
                Describe(described, output, input.Byte() & 0x1f);
            return true;
        case 9:
            wl_resource_post_error(resource, input.Byte() % 4, "fuzz");
            return false;
        case 10:
            compositor.then = Then::kSilence;
            return false;
        case 11:
            compositor.then = Then::kClose;
            return false;
        case 12:
            compositor.then = Then::kCutOff;
            return false;
        default:
            return false;
    }
}

// A frame's events, at most a few at a time.
void FrameEvents(wl_resource* resource, bool copied) {
    auto* frame = static_cast<Frame*>(wl_resource_get_user_data(resource));
    for (int i = 0; i < 6 && frame->compositor->then == Then::kGoOn; i++) {
        if (!FrameEvent(resource, *frame, copied))
            break;
    }
}

void Copy(wl_client*, wl_resource* resource, wl_resource* buffer) {
    Fill(buffer);
    FrameEvents(resource, true);
}

// A copy with damage waits, as the compositor's would, for a change that may never come: now
// and then it is never answered.
void CopyWithDamage(wl_client* client, wl_resource* resource, wl_resource* buffer) {
    auto* frame = static_cast<Frame*>(wl_resource_get_user_data(resource));
    if (frame->compositor->input.Byte() % 4 != 0)
        Copy(client, resource, buffer);
}

const struct zwlr_screencopy_frame_v1_interface kFrameRequests = {Copy, Destroy, CopyWithDamage};

void FrameGone(wl_resource* resource) {
    delete static_cast<Frame*>(wl_resource_get_user_data(resource));
}

void CaptureOutput(wl_client* client, wl_resource* manager, uint32_t id, int32_t,
                   wl_resource* outputResource) {
    Compositor* compositor = Of(manager);
    wl_resource* resource = wl_resource_create(client, &zwlr_screencopy_frame_v1_interface,
                                               wl_resource_get_version(manager), id);
    if (resource == nullptr) {
        wl_client_post_no_memory(client);
        return;
    }
    auto* output = static_cast<Output*>(wl_resource_get_user_data(outputResource));
    wl_resource_set_implementation(resource, &kFrameRequests, new Frame{compositor, output},
                                   FrameGone);
    FrameEvents(resource, false);
}

void CaptureRegion(wl_client* client, wl_resource* manager, uint32_t id, int32_t cursor,
                   wl_resource* output, int32_t, int32_t, int32_t, int32_t) {
    CaptureOutput(client, manager, id, cursor, output);
}

const struct zwlr_screencopy_manager_v1_interface kScreencopyRequests = {CaptureOutput,
                                                                         CaptureRegion, Destroy};

void BindScreencopy(wl_client* client, void* data, uint32_t version, uint32_t id) {
    wl_resource* resource =
        wl_resource_create(client, &zwlr_screencopy_manager_v1_interface, int(version), id);
    if (resource == nullptr) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(resource, &kScreencopyRequests, data, nullptr);
}

void BindXdgOutputs(wl_client* client, void* data, uint32_t version, uint32_t id) {
    wl_resource* resource =
        wl_resource_create(client, &zxdg_output_manager_v1_interface, int(version), id);
    if (resource == nullptr) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(resource, &kXdgManagerRequests, data, nullptr);
}

// The globals and outputs the input picks.
void Announce(Compositor& compositor) {
    Input& input = compositor.input;
    const uint8_t offered = input.Byte();
    if ((offered & 1) == 0)
        wl_display_init_shm(compositor.display);
    for (uint32_t format : {WL_SHM_FORMAT_XBGR8888, WL_SHM_FORMAT_ABGR8888, WL_SHM_FORMAT_RGB565})
        wl_display_add_shm_format(compositor.display, format);
    const int outputs = (offered >> 1) % 4 == 3 ? 0 : 1 + (offered >> 1) % 4;
    const int outputVersion = 1 + input.Byte() % 3;
    for (int i = 0; i < outputs; i++) {
        Output& output = compositor.outputs[i];
        output.compositor = &compositor;
        output.x = i == 0 ? 0 : int8_t(input.Byte());
        output.y = i == 0 ? 0 : int8_t(input.Byte());
        output.transform = Transform(input.Byte());
        output.width = Side(input.Byte());
        output.height = Side(input.Byte());
        output.scale = input.Byte() == 255 ? 0 : 1;
        wl_global_create(compositor.display, &wl_output_interface, outputVersion, &output,
                         BindOutput);
    }
    if ((offered & 16) == 0) {
        compositor.screencopyVersion = 1 + input.Byte() % 3;
        wl_global_create(compositor.display, &zwlr_screencopy_manager_v1_interface,
                         int(compositor.screencopyVersion), &compositor, BindScreencopy);
    }
    if ((offered & 32) == 0)
        wl_global_create(compositor.display, &zxdg_output_manager_v1_interface,
                         1 + input.Byte() % 3, &compositor, BindXdgOutputs);
}

// The compositor's thread: the client's requests answered until it is told to stop, or until
// the script says otherwise.
void Serve(Compositor& compositor, const std::atomic<bool>& stopping) {
    wl_event_loop* loop = wl_display_get_event_loop(compositor.display);
    while (!stopping && compositor.then == Then::kGoOn) {
        wl_event_loop_dispatch(loop, 2);
        wl_display_flush_clients(compositor.display);
    }
    if (compositor.then == Then::kClose && compositor.client != nullptr) {
        wl_client_destroy(compositor.client);
    } else if (compositor.then == Then::kCutOff && compositor.client != nullptr) {
        // The start of a message: an object, and half of its size and opcode.
        const uint8_t head[6] = {2, 0, 0, 0, 16, 0};
        const ssize_t sent = send(compositor.fd, head, sizeof head, MSG_NOSIGNAL);
        (void)sent;
    }
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Whether the rows hold places of the buffer alone, each at most once; every one of the
// buffer's places when whole, that is when the buffer has as many pixels as the rows.
bool FromTheBuffer(const PixelRows& rows, bool whole) {
    const size_t places = whole ? size_t(rows.width) * size_t(rows.height) : size_t(1) << 24;
    std::vector<bool> seen(places + 1, false);
    for (int32_t y = 0; y < rows.height; y++) {
        for (int32_t x = 0; x < rows.width; x++) {
            const uint8_t* pixel = rows.bits + y * rows.bytesPerRow + x * 4;
            const uint32_t place = pixel[0] | uint32_t(pixel[1]) << 8 | uint32_t(pixel[3]) << 16;
            if (pixel[0] != pixel[2] || place == 0 || place > places || seen[place])
                return false;
            seen[place] = true;
        }
    }
    return true;
}

bool FailureSaysWhy() {
    return errno == EPROTO || errno == ETIMEDOUT || errno == EPIPE || errno == ECONNRESET ||
           errno == EIO || errno == ENOTSUP || errno == ENOMEM || errno == ENODEV ||
           errno == EAGAIN;
}

// The capture as a request and then a stream make it.
void Capture(WaylandCapture& capture, bool cursor) {
    if (capture.InitCheck() != B_OK) {
        Check(FailureSaysWhy(), "a refused connection says why");
        return;
    }
    const int32_t width = capture.Width(), height = capture.Height();
    Check(width >= 1 && height >= 1 && int64_t(width) * height <= INT32_MAX / 4,
          "a screen of a size a frame holds");
    PixelFrame frame;
    errno = 0;
    if (capture.Capture({0, 0, width, height}, cursor, &frame) == B_OK) {
        Check(frame.bits != nullptr && frame.width >= 1 && frame.width <= width &&
                  frame.height >= 1 && frame.height <= height,
              "a frame within the area asked for");
        // The output may have grown under the capture: the frame is then a part of its buffer.
        Check(FromTheBuffer(frame, false), "a frame of the compositor's pixels, each once");
    } else {
        Check(FailureSaysWhy(), "a failed capture says why");
    }

    for (int round = 0; round < kRounds && capture.IsAlive(); round++) {
        uint32_t changes = 0;
        errno = 0;
        // A wait that gives up at once, or one that lets a frame asked with damage come.
        ScreenAreas damaged;
        const status_t waited =
            capture.WaitForChange(round % 2 == 0 ? 0 : 2000, &changes, &damaged);
        for (int32_t i = 0; waited == B_OK && i < damaged.Count(); i++) {
            const CaptureArea& area = damaged.At(i);
            Check(area.x >= 0 && area.y >= 0 && area.width > 0 && area.height > 0 &&
                      area.x + area.width <= capture.Width() &&
                      area.y + area.height <= capture.Height(),
                  "damage lies on the output");
        }
        if (waited == B_TIMED_OUT) {
            Check(errno == ETIMEDOUT && changes == 0, "a wait with nothing changed says so");
        } else if (waited != B_OK) {
            Check(FailureSaysWhy(), "a failed wait says why");
            return;
        }
        const int32_t w = capture.Width(), h = capture.Height();
        std::vector<uint8_t> bits(size_t(w) * size_t(h) * 4);
        const PixelRows rows = {bits.data(), int64_t(w) * 4, w, h};
        errno = 0;
        const status_t status = capture.CaptureInto({0, 0, w, h}, cursor, rows);
        if (status == B_OK) {
            Check(FromTheBuffer(rows, true), "a whole frame of the compositor's pixels, each once");
            CaptureArea damage;
            Check(capture.Damage(&damage) && damage.x >= 0 && damage.y >= 0 && damage.width >= 1 &&
                      damage.height >= 1 && int64_t(damage.x) + damage.width <= w &&
                      int64_t(damage.y) + damage.height <= h,
                  "the damage lies within the frame");
        } else if (status == B_BAD_VALUE) {
            Check(errno == EINVAL && (capture.Width() != w || capture.Height() != h),
                  "a frame refused for its shape tells the new one");
        } else {
            Check(FailureSaysWhy(), "a failed capture into rows says why");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    const bool cursor = input.Byte() & 1;
    int ends[2];
    Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "a socket pair");

    Compositor compositor(input);
    compositor.display = wl_display_create();
    Check(compositor.display != nullptr, "a display for the compositor");
    Announce(compositor);
    compositor.fd = ends[1];
    compositor.client = wl_client_create(compositor.display, ends[1]);
    Check(compositor.client != nullptr, "the compositor's client");
    ClientGone gone = {{}, &compositor.client};
    gone.listener.notify = [](wl_listener* listener, void*) {
        ClientGone* watch = wl_container_of(listener, watch, listener);
        *watch->client = nullptr;
    };
    wl_client_add_destroy_listener(compositor.client, &gone.listener);
    std::atomic<bool> stopping{false};
    std::thread server([&] { Serve(compositor, stopping); });

    const auto start = std::chrono::steady_clock::now();
    {
        WaylandCapture capture(ends[0], "fuzz", kDeadlineMilliseconds);
        Capture(capture, cursor);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stopping = true;
    server.join();
    // The client, and its end of the socket, first.
    wl_display_destroy_clients(compositor.display);
    wl_display_destroy(compositor.display);
    // The connection, the first capture, and each round's wait and capture: one deadline each
    // at most, plus slack for a loaded machine.
    Check(seconds < 2.0, "the capture ends within its deadlines");
    return 0;
}
