#include "XExtensions.h"

#include <xcb/damage.h>

#include "XConnection.h"
#include "XReply.h"

namespace {

constexpr char kXFixesName[] = "XFIXES";
constexpr char kSharedMemoryName[] = "MIT-SHM";

bool Broke(status_t status) {
    return status == B_TIMED_OUT || status == B_IO_ERROR;
}

// The server answers with the lower of its own version and the one offered: the library's.
xcb_xfixes_query_version_cookie_t AskXFixesVersion(xcb_connection_t* connection) {
    return xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION);
}

}  // namespace

void XExtensions::Prefetch(xcb_connection_t* connection) {
    xcb_prefetch_extension_data(connection, &xcb_xfixes_id);
    fXFixes.presentCookie = xcb_query_extension(connection, sizeof kXFixesName - 1, kXFixesName);
    xcb_prefetch_extension_data(connection, &xcb_shm_id);
    fSharedMemory.presentCookie =
        xcb_query_extension(connection, sizeof kSharedMemoryName - 1, kSharedMemoryName);
    fPrefetched = true;
}

status_t XExtensions::Probe(XConnection& connection) {
    if (fProbed || !fPrefetched)
        return B_OK;
    // The last question first: once its answer is in, so are all the others'.
    for (Probed* extension : {&fSharedMemory, &fXFixes}) {
        XReply<xcb_query_extension_reply_t> present;
        if (status_t status = connection.Await(extension->presentCookie, &present); Broke(status))
            return status;
        extension->present = present != nullptr && present->present;
    }
    fProbed = true;
    return B_OK;
}

template <typename Send>
status_t XExtensions::AskVersion(XConnection& connection, Probed& extension, Send send) {
    if (status_t status = Probe(connection); status != B_OK)
        return status;
    if (extension.present && !extension.versionSent) {
        extension.versionSequence = send(connection.Get()).sequence;
        extension.versionSent = true;
    }
    return B_OK;
}

template <typename Reply, typename Cookie, typename Send>
status_t XExtensions::AgreeVersion(XConnection& connection, Probed& extension, Send send,
                                   XVersion* version) {
    status_t status = AskVersion(connection, extension, send);
    if (status == B_OK && extension.versionSent && !extension.versionKnown) {
        XReply<Reply> agreed;
        status = connection.Await(Cookie{extension.versionSequence}, &agreed);
        if (!Broke(status)) {
            status = B_OK;
            extension.versionKnown = true;
            if (agreed != nullptr)
                extension.version = {agreed->major_version, agreed->minor_version};
        }
    }
    *version = extension.version;
    return status;
}

status_t XExtensions::AskXFixes(XConnection& connection) {
    return AskVersion(connection, fXFixes, AskXFixesVersion);
}

status_t XExtensions::XFixes(XConnection& connection, XVersion* version) {
    return AgreeVersion<xcb_xfixes_query_version_reply_t, xcb_xfixes_query_version_cookie_t>(
        connection, fXFixes, AskXFixesVersion, version);
}

XVersion XExtensions::Damage(XConnection& connection) {
    if (fDamageAsked)
        return fDamage;
    fDamageAsked = true;
    xcb_connection_t* c = connection.Get();
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_damage_id);
    if (extension == nullptr || !extension->present)
        return fDamage;
    XReply<xcb_damage_query_version_reply_t> version;
    if (connection.Await(
            xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
            &version) == B_OK)
        fDamage = {version->major_version, version->minor_version};
    return fDamage;
}

status_t XExtensions::AskSharedMemory(XConnection& connection) {
    // MIT-SHM's QueryVersion offers none of its own: the server names its version.
    return AskVersion(connection, fSharedMemory, xcb_shm_query_version);
}

status_t XExtensions::SharedMemory(XConnection& connection, XVersion* version) {
    return AgreeVersion<xcb_shm_query_version_reply_t, xcb_shm_query_version_cookie_t>(
        connection, fSharedMemory, xcb_shm_query_version, version);
}
