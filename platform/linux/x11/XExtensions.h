#pragma once

#include <SupportDefs.h>
#include <xcb/xcb.h>

class XConnection;

// An extension's version as client and server agreed on it; 0.0 when the server lacks it.
struct XVersion {
    uint32 major = 0;
    uint32 minor = 0;

    bool AtLeast(uint32 wantMajor, uint32 wantMinor) const {
        return major > wantMajor || (major == wantMajor && minor >= wantMinor);
    }
};

// The extensions the capture uses, as one connection's server offers them, each probed once:
// whether the server has it is asked as the connection opens, without waiting for the answer;
// its version is agreed on when first needed, before any other request of it, as the
// extensions demand.
class XExtensions {
public:
    // Asks the server, without waiting, whether it has each extension.
    void Prefetch(xcb_connection_t* connection);

    // The XFixes version, asked the first time only, into *version. GetCursorImage is in every
    // version from 1.0. B_OK also when the server lacks XFixes or refuses the version; the
    // connection's status when it breaks or its deadline passes.
    status_t XFixes(XConnection& connection, XVersion* version);

    // The DAMAGE version, asked the first time only and within the connection's deadline; 0.0
    // when the server lacks it or does not answer in time. Only a watch of the screen uses it, so
    // it is not asked for as the connection opens: prefetch it, and have a later reply in, first.
    XVersion Damage(XConnection& connection);

    // The MIT-SHM version, asked the first time only, into *version, as XFixes does. Segments
    // passed as file descriptors came with 1.2.
    status_t SharedMemory(XConnection& connection, XVersion* version);

private:
    bool fXFixesAsked = false;
    XVersion fXFixes;
    // Our own question, sent after the one xcb caches: once its answer is in, so is xcb's, and
    // xcb's lookup of the extension no longer waits.
    xcb_query_extension_cookie_t fXFixesPresent = {0};
    bool fSharedMemoryAsked = false;
    XVersion fSharedMemory;
    xcb_query_extension_cookie_t fSharedMemoryPresent = {0};
    bool fPrefetched = false;
    bool fDamageAsked = false;
    XVersion fDamage;
};
