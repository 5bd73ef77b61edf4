#pragma once

#include <string>

struct wl_display;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

// A pointer device of a client of the compositor's: with it the seat has a pointer, and the
// compositor shows a cursor. The device goes with the object.
class VirtualPointer {
public:
    // Throws when the compositor can not be reached or offers no virtual pointers.
    explicit VirtualPointer(const std::string& socket);
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    // Moves the pointer to (x, y) of a layout width x height and waits until the compositor
    // has taken it.
    void MoveTo(int x, int y, int width, int height);

    zwlr_virtual_pointer_manager_v1* manager = nullptr;

private:
    wl_display* fDisplay = nullptr;
    zwlr_virtual_pointer_v1* fPointer = nullptr;
};
