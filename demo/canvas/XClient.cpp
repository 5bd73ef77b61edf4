#include "XClient.h"

#include <cstdlib>
#include <stdexcept>

namespace {

// The channel value scaled to the width of the mask and moved into its place.
uint32_t Channel(uint8_t value, uint32_t mask) {
    if (mask == 0)
        return 0;
    int shift = __builtin_ctz(mask);
    uint32_t top = mask >> shift;
    return ((value * top + 127) / 255) << shift;
}

xcb_visualtype_t* FindVisual(xcb_screen_t* screen, xcb_visualid_t id) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem;
         xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == id)
                return visuals.data;
        }
    }
    return nullptr;
}

}  // namespace

XClient::XClient(const std::string& display) {
    int screenNumber = 0;
    fConnection.reset(xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber));
    if (xcb_connection_has_error(fConnection.get())) {
        const char* fromEnvironment = std::getenv("DISPLAY");
        std::string name = !display.empty() ? display : fromEnvironment ? fromEnvironment : "";
        throw std::runtime_error("can not connect to display \"" + name + "\"");
    }

    auto screens = xcb_setup_roots_iterator(xcb_get_setup(fConnection.get()));
    for (int i = 0; i < screenNumber && screens.rem; i++) xcb_screen_next(&screens);
    if (screens.rem == 0)
        throw std::runtime_error("no such screen on display " + display);
    fScreen = screens.data;

    xcb_visualtype_t* visual = FindVisual(fScreen, fScreen->root_visual);
    if (visual != nullptr && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
        fRedMask = visual->red_mask;
        fGreenMask = visual->green_mask;
        fBlueMask = visual->blue_mask;
    }
}

uint32_t XClient::Pixel(Rgb colour) const {
    if (fRedMask == 0)
        throw std::runtime_error("colours need a true colour root visual");
    return Channel(colour.r, fRedMask) | Channel(colour.g, fGreenMask) |
           Channel(colour.b, fBlueMask);
}

void XClient::Sync() {
    xcb_connection_t* connection = fConnection.get();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    // Unchecked requests report their errors as events, all in by the time the reply is.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        bool failed = event->response_type == 0;
        uint8_t code = failed ? reinterpret_cast<xcb_generic_error_t*>(event)->error_code : 0;
        std::free(event);
        if (failed)
            throw std::runtime_error("X request failed with error " + std::to_string(code));
    }
    if (xcb_connection_has_error(connection))
        throw std::runtime_error("lost the connection to the display");
}
