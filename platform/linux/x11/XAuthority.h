#pragma once

#include <X11/Xauth.h>
#include <xcb/xcb.h>

// The cookie this process holds for the server at the other end of a connected socket, looked
// up in the authority file (XAUTHORITY, or ~/.Xauthority) as xcb looks it up for itself: by the
// address the server has as seen from here (this host's name for a local one) and the display
// number. Only MIT-MAGIC-COOKIE-1 is taken.
class XAuthority {
public:
    XAuthority(int socket, int display);
    ~XAuthority();

    XAuthority(const XAuthority&) = delete;
    XAuthority& operator=(const XAuthority&) = delete;

    // Null when there is no cookie for the server: the connection goes without one, and a
    // server that lets this user in by who it is still does.
    xcb_auth_info_t* Info() { return fEntry != nullptr ? &fInfo : nullptr; }

private:
    Xauth* fEntry = nullptr;
    xcb_auth_info_t fInfo = {};
};
