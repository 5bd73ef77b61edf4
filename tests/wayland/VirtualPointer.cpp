#include "VirtualPointer.h"

#include <cstring>
#include <stdexcept>

#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* pointer = static_cast<VirtualPointer*>(data);
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        pointer->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}

void GlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kListener = {Global, GlobalRemove};

}  // namespace

VirtualPointer::VirtualPointer(const std::string& socket) {
    fDisplay = wl_display_connect(socket.c_str());
    if (fDisplay == nullptr)
        throw std::runtime_error("can not connect to " + socket);
    wl_registry* registry = wl_display_get_registry(fDisplay);
    wl_registry_add_listener(registry, &kListener, this);
    wl_display_roundtrip(fDisplay);
    wl_registry_destroy(registry);
    if (manager == nullptr) {
        wl_display_disconnect(fDisplay);
        throw std::runtime_error("the compositor offers no virtual pointers");
    }
    fPointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, nullptr);
    wl_display_roundtrip(fDisplay);
}

VirtualPointer::~VirtualPointer() {
    zwlr_virtual_pointer_v1_destroy(fPointer);
    zwlr_virtual_pointer_manager_v1_destroy(manager);
    wl_display_roundtrip(fDisplay);
    wl_display_disconnect(fDisplay);
}

void VirtualPointer::MoveTo(int x, int y, int width, int height) {
    zwlr_virtual_pointer_v1_motion_absolute(fPointer, 0, uint32_t(x), uint32_t(y), uint32_t(width),
                                            uint32_t(height));
    zwlr_virtual_pointer_v1_frame(fPointer);
    if (wl_display_roundtrip(fDisplay) < 0)
        throw std::runtime_error("the compositor dropped the virtual pointer");
}
