#include "XExtensions.h"

#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include "Deadline.h"
#include "XReply.h"
#include "XRoundTrip.h"

void XExtensions::Prefetch(xcb_connection_t* connection) {
    xcb_prefetch_extension_data(connection, &xcb_xfixes_id);
}

XVersion XExtensions::XFixes(xcb_connection_t* connection) {
    if (fXFixesAsked)
        return fXFixes;
    fXFixesAsked = true;
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (extension == nullptr || !extension->present)
        return fXFixes;
    // The server answers with the lower of its own version and the one offered: the library's.
    xcb_generic_error_t* rawError = nullptr;
    XReply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        connection,
        xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        &rawError));
    XReply<xcb_generic_error_t> error(rawError);
    if (version != nullptr)
        fXFixes = {version->major_version, version->minor_version};
    return fXFixes;
}

XVersion XExtensions::Damage(xcb_connection_t* connection) {
    if (fDamageAsked)
        return fDamage;
    fDamageAsked = true;
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection, &xcb_damage_id);
    if (extension == nullptr || !extension->present)
        return fDamage;
    void* reply = nullptr;
    const xcb_damage_query_version_cookie_t cookie =
        xcb_damage_query_version(connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION);
    if (AwaitReply(connection, cookie.sequence, Deadline::FromNow(Deadline::kCaptureMilliseconds),
                   &reply) != B_OK)
        return fDamage;
    XReply<xcb_damage_query_version_reply_t> version(
        static_cast<xcb_damage_query_version_reply_t*>(reply));
    fDamage = {version->major_version, version->minor_version};
    return fDamage;
}
