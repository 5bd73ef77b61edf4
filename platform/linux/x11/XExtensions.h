#pragma once

#include <SupportDefs.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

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
// extensions demand. A version can be asked without waiting (Ask...), so that its answer comes
// in the same round trip as the requests sent after it.
class XExtensions {
public:
    // Asks the server, without waiting, whether it has each extension.
    void Prefetch(xcb_connection_t* connection);

    // Waits, the first time only, for the answers to Prefetch: one round trip for all of them.
    // The connection's status when it breaks or its deadline passes, B_OK otherwise.
    status_t Probe(XConnection& connection);
    // Whether the server has the extension; false before a Probe that succeeded.
    bool HasXFixes() const { return fXFixes.present; }
    bool HasSharedMemory() const { return fSharedMemory.present; }

    // Probes, then sends XFixes QueryVersion once when the server has XFixes, without waiting:
    // after this, XFixes requests may be sent.
    status_t AskXFixes(XConnection& connection);
    // The XFixes version, asked (AskXFixes) and awaited the first time only, into *version.
    // GetCursorImage is in every version from 1.0. B_OK also when the server lacks XFixes or
    // refuses the version; the connection's status when it breaks or its deadline passes.
    status_t XFixes(XConnection& connection, XVersion* version);

    // The DAMAGE version, asked the first time only and within the connection's deadline; 0.0
    // when the server lacks it or does not answer in time. Only a watch of the screen uses it, so
    // it is not asked for as the connection opens: prefetch it, and have a later reply in, first.
    XVersion Damage(XConnection& connection);

    // As AskXFixes and XFixes, for MIT-SHM. Segments passed as file descriptors came with 1.2.
    status_t AskSharedMemory(XConnection& connection);
    status_t SharedMemory(XConnection& connection, XVersion* version);

private:
    // One extension's state: whether the server has it, and its version as asked and agreed.
    struct Probed {
        // Our own question, sent after the one xcb caches: once its answer is in, so is xcb's,
        // and xcb's lookup of the extension no longer waits.
        xcb_query_extension_cookie_t presentCookie = {0};
        bool present = false;
        bool versionSent = false;
        bool versionKnown = false;
        unsigned int versionSequence = 0;
        XVersion version;
    };

    // Probes, then sends the version's request of `extension` (send) once, when the server
    // has it, without waiting.
    template <typename Send>
    status_t AskVersion(XConnection& connection, Probed& extension, Send send);
    // AskVersion, then waits for its answer the first time only, into *version.
    template <typename Reply, typename Cookie, typename Send>
    status_t AgreeVersion(XConnection& connection, Probed& extension, Send send, XVersion* version);

    bool fPrefetched = false;
    bool fProbed = false;
    Probed fXFixes;
    Probed fSharedMemory;
    bool fDamageAsked = false;
    XVersion fDamage;
};
