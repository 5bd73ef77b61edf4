#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Rgb.h"

// A server-side resource that is released with the object.
template <xcb_void_cookie_t (*Free)(xcb_connection_t*, uint32_t)>
class XResource {
public:
    XResource(xcb_connection_t* connection, uint32_t id) : fConnection(connection), fId(id) {}
    ~XResource() { Free(fConnection, fId); }
    XResource(const XResource&) = delete;
    XResource& operator=(const XResource&) = delete;

    uint32_t Id() const { return fId; }

private:
    xcb_connection_t* fConnection;
    uint32_t fId;
};

using XPixmap = XResource<xcb_free_pixmap>;
using XGc = XResource<xcb_free_gc>;
using XFont = XResource<xcb_close_font>;
using XCursor = XResource<xcb_free_cursor>;

// A client of one X display, connected for the life of the object.
class XClient {
public:
    // Connects to the display named, or to the one in DISPLAY when the name is empty.
    explicit XClient(const std::string& display);

    xcb_connection_t* Connection() const { return fConnection.get(); }
    xcb_screen_t* Screen() const { return fScreen; }
    xcb_window_t Root() const { return fScreen->root; }

    // The root visual's pixel value nearest to the colour; throws unless the visual is
    // TrueColor.
    uint32_t Pixel(Rgb colour) const;

    // Waits until the server has handled every request sent; throws when one failed.
    void Sync();

private:
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
    };

    std::unique_ptr<xcb_connection_t, Disconnect> fConnection;
    xcb_screen_t* fScreen = nullptr;
    uint32_t fRedMask = 0, fGreenMask = 0, fBlueMask = 0;
};
