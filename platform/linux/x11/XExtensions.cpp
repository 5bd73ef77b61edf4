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
    XReply<xcb_query_extension_reply_t> sharedMemory;
    status_t status = connection.Await(fSharedMemory.presentCookie, &sharedMemory);
    if (Broke(status))
        return status;
    XReply<xcb_query_extension_reply_t> xfixes;
    status = connection.Await(fXFixes.presentCookie, &xfixes);
    if (Broke(status))
        return status;
    fProbed = true;
    fXFixes.present = xfixes != nullptr && xfixes->present;
    fSharedMemory.present = sharedMemory != nullptr && sharedMemory->present;
    return B_OK;
}

template <typename Reply, typename Cookie>
status_t XExtensions::AwaitVersion(XConnection& connection, Probed& extension) {
    if (!extension.versionSent || extension.versionKnown)
        return B_OK;
    XReply<Reply> agreed;
    const status_t status = connection.Await(Cookie{extension.versionSequence}, &agreed);
    if (Broke(status))
        return status;
    extension.versionKnown = true;
    if (agreed != nullptr)
        extension.version = {agreed->major_version, agreed->minor_version};
    return B_OK;
}

status_t XExtensions::AskXFixes(XConnection& connection) {
    if (status_t status = Probe(connection); status != B_OK)
        return status;
    if (fXFixes.present && !fXFixes.versionSent) {
        // The server answers with the lower of its own version and the one offered: the
        // library's.
        fXFixes.versionSequence =
            xcb_xfixes_query_version(connection.Get(), XCB_XFIXES_MAJOR_VERSION,
                                     XCB_XFIXES_MINOR_VERSION)
                .sequence;
        fXFixes.versionSent = true;
    }
    return B_OK;
}

status_t XExtensions::XFixes(XConnection& connection, XVersion* version) {
    status_t status = AskXFixes(connection);
    if (status == B_OK)
        status = AwaitVersion<xcb_xfixes_query_version_reply_t, xcb_xfixes_query_version_cookie_t>(
            connection, fXFixes);
    *version = fXFixes.version;
    return status;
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
    if (status_t status = Probe(connection); status != B_OK)
        return status;
    if (fSharedMemory.present && !fSharedMemory.versionSent) {
        // MIT-SHM's QueryVersion offers none of its own: the server names its version.
        fSharedMemory.versionSequence = xcb_shm_query_version(connection.Get()).sequence;
        fSharedMemory.versionSent = true;
    }
    return B_OK;
}

status_t XExtensions::SharedMemory(XConnection& connection, XVersion* version) {
    status_t status = AskSharedMemory(connection);
    if (status == B_OK)
        status = AwaitVersion<xcb_shm_query_version_reply_t, xcb_shm_query_version_cookie_t>(
            connection, fSharedMemory);
    *version = fSharedMemory.version;
    return status;
}
