#include "BareCompositor.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <wayland-server.h>

namespace {

void OutputRelease(wl_client*, wl_resource* resource) {
    wl_resource_destroy(resource);
}

const struct wl_output_interface kOutputRequests = {OutputRelease};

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
    char pattern[] = "/tmp/glimmerpane-bare.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("can not make a directory for the socket");
    fDirectory = pattern;
    fSocket = fDirectory + "/wayland-0";
    fDisplay = wl_display_create();
    if (fDisplay == nullptr || wl_display_add_socket_fd(fDisplay, ListeningSocket(fSocket)) != 0)
        throw std::runtime_error("can not start the bare compositor");
    if (kind == Kind::kWithoutScreencopy)
        wl_display_init_shm(fDisplay);
    wl_global_create(fDisplay, &wl_output_interface, 3, nullptr,
                     kind == Kind::kWithoutScreencopy ? BindOutput : BindOutputAndRefuse);
    fThread = std::thread([this] {
        wl_event_loop* loop = wl_display_get_event_loop(fDisplay);
        while (!fStopping) {
            wl_event_loop_dispatch(loop, 20);
            wl_display_flush_clients(fDisplay);
        }
    });
}

BareCompositor::~BareCompositor() {
    fStopping = true;
    if (fThread.joinable())
        fThread.join();
    if (fDisplay != nullptr)
        wl_display_destroy(fDisplay);
    unlink(fSocket.c_str());
    rmdir(fDirectory.c_str());
}
