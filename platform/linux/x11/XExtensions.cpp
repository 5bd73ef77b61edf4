#include "XExtensions.h"

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include "XConnection.h"
#include "XReply.h"

namespace {

constexpr char kXFixesName[] = "XFIXES";
constexpr char kSharedMemoryName[] = "MIT-SHM";

}  // namespace

void XExtensions::Prefetch(xcb_connection_t* connection) {
    xcb_prefetch_extension_data(connection, &xcb_xfixes_id);
    fXFixesPresent = xcb_query_extension(connection, sizeof kXFixesName - 1, kXFixesName);
    xcb_prefetch_extension_data(connection, &xcb_shm_id);
    fSharedMemoryPresent =
        xcb_query_extension(connection, sizeof kSharedMemoryName - 1, kSharedMemoryName);
    fPrefetched = true;
}

status_t XExtensions::XFixes(XConnection& connection, XVersion* version) {
    if (fXFixesAsked || !fPrefetched) {
        *version = fXFixes;
        return B_OK;
    }
    XReply<xcb_query_extension_reply_t> present;
    status_t status = connection.Await(fXFixesPresent, &present);
    if (status == B_TIMED_OUT || status == B_IO_ERROR)
        return status;
    fXFixesAsked = true;
    if (present != nullptr && present->present) {
        // The server answers with the lower of its own version and the one offered: the
        // library's.
        xcb_connection_t* c = connection.Get();
        XReply<xcb_xfixes_query_version_reply_t> agreed;
        status = connection.Await(
            xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            &agreed);
        if (status == B_TIMED_OUT || status == B_IO_ERROR)
            return status;
        if (agreed != nullptr)
            fXFixes = {agreed->major_version, agreed->minor_version};
    }
    *version = fXFixes;
    return B_OK;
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

status_t XExtensions::SharedMemory(XConnection& connection, XVersion* version) {
    if (fSharedMemoryAsked || !fPrefetched) {
        *version = fSharedMemory;
        return B_OK;
    }
    XReply<xcb_query_extension_reply_t> present;
    status_t status = connection.Await(fSharedMemoryPresent, &present);
    if (status == B_TIMED_OUT || status == B_IO_ERROR)
        return status;
    fSharedMemoryAsked = true;
    if (present != nullptr && present->present) {
        // MIT-SHM's QueryVersion offers none of its own: the server names its version.
        XReply<xcb_shm_query_version_reply_t> told;
        status = connection.Await(xcb_shm_query_version(connection.Get()), &told);
        if (status == B_TIMED_OUT || status == B_IO_ERROR)
            return status;
        if (told != nullptr)
            fSharedMemory = {told->major_version, told->minor_version};
    }
    *version = fSharedMemory;
    return B_OK;
}
