#pragma once

#include <memory>

#include <SupportDefs.h>
#include <xcb/xcb.h>

#include "XExtensions.h"
#include "XReply.h"

// A connection to the X server and what it says about its default screen. A connection that
// fails stays an object: InitCheck() tells why, and nothing here ever ends the process. The
// connection's socket is never one of the standard descriptors 0-2, so nothing the process
// writes to its standard output or error can reach the server.
class XConnection {
public:
    // Connects to the display DISPLAY names, or to ":0" when it is unset: web servers clear
    // the environment of the programs they start.
    XConnection();
    explicit XConnection(const char* displayName);

    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // B_OK, or B_NO_INIT when the server can not be reached or describes no usable screen.
    status_t InitCheck() const { return fStatus; }
    // Whether the connection is up now; it breaks for good on an I/O error.
    bool IsAlive() const;

    xcb_connection_t* Get() const { return fConnection.get(); }
    xcb_window_t Root() const { return fRoot; }
    uint16 Width() const { return fWidth; }
    uint16 Height() const { return fHeight; }
    uint8 RootDepth() const { return fRootDepth; }
    const xcb_visualtype_t& RootVisual() const { return fRootVisual; }
    // The pixmap format of the root depth: bits a pixel and scanline padding.
    const xcb_format_t& RootPixmapFormat() const { return fRootFormat; }
    bool ImageMsbFirst() const { return fImageMsbFirst; }
    // The extensions the server offers, probed once for the connection.
    XExtensions& Extensions() { return fExtensions; }

private:
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
    };

    status_t ReadSetup(int screenNumber);

    std::unique_ptr<xcb_connection_t, Disconnect> fConnection;
    status_t fStatus = B_NO_INIT;
    xcb_window_t fRoot = XCB_NONE;
    uint16 fWidth = 0;
    uint16 fHeight = 0;
    uint8 fRootDepth = 0;
    xcb_visualtype_t fRootVisual = {};
    xcb_format_t fRootFormat = {};
    bool fImageMsbFirst = false;
    XExtensions fExtensions;
};
