#include "XConnection.h"

#include <unistd.h>

#include <cstdlib>

#include "PipeSignalBlock.h"
#include "StandardDescriptors.h"

namespace {

const char* DisplayFromEnvironment() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && display[0] != '\0' ? display : ":0";
}

const xcb_screen_t* NthScreen(const xcb_setup_t* setup, int number) {
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup); it.rem > 0;
         xcb_screen_next(&it), number--) {
        if (number == 0)
            return it.data;
    }
    return nullptr;
}

const xcb_visualtype_t* FindVisual(const xcb_screen_t* screen, xcb_visualid_t id) {
    for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(screen); depth.rem > 0;
         xcb_depth_next(&depth)) {
        for (xcb_visualtype_iterator_t visual = xcb_depth_visuals_iterator(depth.data);
             visual.rem > 0; xcb_visualtype_next(&visual)) {
            if (visual.data->visual_id == id)
                return visual.data;
        }
    }
    return nullptr;
}

const xcb_format_t* FindPixmapFormat(const xcb_setup_t* setup, uint8 depth) {
    for (xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0;
         xcb_format_next(&it)) {
        if (it.data->depth == depth)
            return it.data;
    }
    return nullptr;
}

}  // namespace

XConnection::XConnection() : XConnection(DisplayFromEnvironment()) {}

XConnection::XConnection(const char* displayName) {
    HoldStandardDescriptors();
    PipeSignalBlock quiet;
    int screenNumber = 0;
    // xcb_connect hands back an object even when it fails; it must be disconnected all the same.
    fConnection.reset(xcb_connect(displayName, &screenNumber));
    if (fConnection == nullptr || !IsAlive())
        return;
    // Left on a standard descriptor only when /dev/null could not be opened: closed now, before
    // the response could go into it.
    if (xcb_get_file_descriptor(fConnection.get()) <= STDERR_FILENO) {
        fConnection.reset();
        return;
    }
    fStatus = ReadSetup(screenNumber);
    if (fStatus == B_OK)
        fExtensions.Prefetch(fConnection.get());
}

bool XConnection::IsAlive() const {
    return fConnection != nullptr && xcb_connection_has_error(fConnection.get()) == 0;
}

status_t XConnection::ReadSetup(int screenNumber) {
    const xcb_setup_t* setup = xcb_get_setup(fConnection.get());
    const xcb_screen_t* screen = setup != nullptr ? NthScreen(setup, screenNumber) : nullptr;
    if (screen == nullptr)
        return B_NO_INIT;
    const xcb_visualtype_t* visual = FindVisual(screen, screen->root_visual);
    const xcb_format_t* format = FindPixmapFormat(setup, screen->root_depth);
    if (visual == nullptr || format == nullptr)
        return B_NO_INIT;

    fRoot = screen->root;
    fWidth = screen->width_in_pixels;
    fHeight = screen->height_in_pixels;
    fRootDepth = screen->root_depth;
    fRootVisual = *visual;
    fRootFormat = *format;
    fImageMsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    return B_OK;
}
