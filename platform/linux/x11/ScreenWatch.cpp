#include "ScreenWatch.h"

#include <Screen.h>
#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "Deadline.h"
#include "PipeSignalBlock.h"
#include "XReply.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ScreenWatch::ScreenWatch(XConnection& connection, int64 answerMilliseconds)
    : fConnection(connection),
      fAnswerMilliseconds(answerMilliseconds),
      fWidth(connection.Width()),
      fHeight(connection.Height()) {}

status_t ScreenWatch::Start() {
    xcb_connection_t* c = fConnection.Get();
    const xcb_window_t root = fConnection.Root();
    xcb_prefetch_extension_data(c, &xcb_damage_id);
    // The pointer's first place; its reply comes after the answer about DAMAGE (and XFixes,
    // asked as the connection opened), which is then at hand without another wait.
    bool moved = false;
    if (status_t status = AskPointer(&moved); status != B_OK)
        return status;

    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (damage != nullptr && damage->present &&
        fConnection.Extensions().Damage(fConnection).AtLeast(1, 0)) {
        fDamage = xcb_generate_id(c);
        // One event when the damage goes from none to some, until it is taken away again.
        xcb_damage_create(c, fDamage, root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        fDamageEvent = damage->first_event;
    }

    XVersion xfixesVersion;
    if (status_t status = fConnection.Extensions().XFixes(fConnection, &xfixesVersion);
        status != B_OK)
        return status;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes != nullptr && xfixes->present && xfixesVersion.AtLeast(2, 0)) {
        xcb_xfixes_select_cursor_input(c, root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        fCursorEvents = true;
        fXFixesEvent = xfixes->first_event;
        // Regions came with XFixes 2.0; DAMAGE takes the damage away into one.
        if (fDamage != 0) {
            fRegion = xcb_generate_id(c);
            xcb_xfixes_create_region(c, fRegion, 0, nullptr);
        }
    }
    const uint32 events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &events);
    // A new damage object counts the whole window as damaged: once the server has made it,
    // that is taken away, and what the first frame shows is the start.
    if (status_t status = AskPointer(&moved); status != B_OK)
        return status;
    TakeEvents();
    if (fDamage != 0)
        xcb_damage_subtract(c, fDamage, XCB_NONE, XCB_NONE);
    if (xcb_flush(c) <= 0) {
        errno = EPIPE;
        return B_IO_ERROR;
    }
    fStarted = true;
    return B_OK;
}

uint32 ScreenWatch::TakeEvents() {
    uint32 changes = 0;
    while (XReply<xcb_generic_event_t> event{xcb_poll_for_event(fConnection.Get())}) {
        const uint8 type = event->response_type & 0x7f;
        if (fDamage != 0 && type == fDamageEvent + XCB_DAMAGE_NOTIFY) {
            changes |= B_SCREEN_PIXELS_CHANGED;
        } else if (fCursorEvents && type == fXFixesEvent + XCB_XFIXES_CURSOR_NOTIFY) {
            changes |= B_SCREEN_CURSOR_CHANGED;
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event.get());
            // A window has at least one pixel each way: a root of no pixels is no size at all.
            if (configure->window == fConnection.Root() && configure->width != 0 &&
                configure->height != 0 &&
                (configure->width != fWidth || configure->height != fHeight)) {
                fWidth = configure->width;
                fHeight = configure->height;
                changes |= B_SCREEN_FRAME_CHANGED | B_SCREEN_PIXELS_CHANGED;
            }
        }
    }
    return changes;
}

status_t ScreenWatch::AskPointer(bool* moved) {
    xcb_connection_t* c = fConnection.Get();
    XReply<xcb_query_pointer_reply_t> pointer;
    if (status_t status = fConnection.Await(xcb_query_pointer(c, fConnection.Root()), &pointer);
        status != B_OK)
        return status == B_ERROR ? B_IO_ERROR : status;
    *moved = pointer->root_x != fPointerX || pointer->root_y != fPointerY;
    fPointerX = pointer->root_x;
    fPointerY = pointer->root_y;
    return B_OK;
}

status_t ScreenWatch::SendTakeDamage(bool fetch) {
    xcb_connection_t* c = fConnection.Get();
    const uint32 region = fetch ? fRegion : XCB_NONE;
    // From here on, new damage makes a new event.
    xcb_damage_subtract(c, fDamage, XCB_NONE, region);
    if (region != 0) {
        fFetchSequence = xcb_xfixes_fetch_region(c, fRegion).sequence;
        fFetching = true;
    }
    if (xcb_flush(c) <= 0) {
        errno = EPIPE;
        return B_IO_ERROR;
    }
    return B_OK;
}

status_t ScreenWatch::TakeDamage(ScreenAreas* damaged) {
    damaged->Clear();
    if (!fFetching) {
        damaged->Whole(fWidth, fHeight);
        return B_OK;
    }
    fFetching = false;
    XReply<xcb_xfixes_fetch_region_reply_t> region;
    XReply<xcb_generic_error_t> error;
    const status_t status =
        fConnection.Await(xcb_xfixes_fetch_region_cookie_t{fFetchSequence}, &region, &error);
    if (status == B_TIMED_OUT || status == B_IO_ERROR)
        return B_IO_ERROR;
    // A region the server will not tell: all of the screen may have changed.
    if (status != B_OK) {
        damaged->Whole(fWidth, fHeight);
        return B_OK;
    }
    // The count comes from the length the reply arrived with; each rectangle is clipped to
    // the screen, and too many of them make their bounding box.
    const xcb_rectangle_t* rectangles = xcb_xfixes_fetch_region_rectangles(region.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
    for (int i = 0; i < count; i++) {
        const xcb_rectangle_t& r = rectangles[i];
        damaged->Add(r.x, r.y, r.width, r.height, fWidth, fHeight);
    }
    return B_OK;
}

status_t ScreenWatch::Wait(bigtime_t timeout, uint32* changes, ScreenAreas* damaged) {
    *changes = 0;
    // Without a caller for them, the rectangles are not asked for.
    const bool fetch = damaged != nullptr;
    ScreenAreas unasked;
    if (!fetch)
        damaged = &unasked;
    damaged->Clear();
    if (fConnection.InitCheck() != B_OK)
        return B_NO_INIT;
    PipeSignalBlock quiet;
    if (!fStarted) {
        if (status_t status = Start(); status != B_OK)
            return B_IO_ERROR;
        *changes = B_SCREEN_PIXELS_CHANGED | B_SCREEN_CURSOR_CHANGED | B_SCREEN_FRAME_CHANGED;
        damaged->Whole(fWidth, fHeight);
        return B_OK;
    }

    xcb_connection_t* c = fConnection.Get();
    const Clock::time_point end =
        Clock::now() + std::chrono::microseconds(std::max<bigtime_t>(0, timeout));
    for (;;) {
        uint32 seen = TakeEvents();
        if (fDamageLeft) {
            fDamageLeft = false;
            seen |= B_SCREEN_PIXELS_CHANGED;
        }
        // Damage already told goes with the pointer's round trip.
        bool taken = false;
        if (fDamage != 0 && (seen & B_SCREEN_PIXELS_CHANGED) != 0) {
            if (SendTakeDamage(fetch) != B_OK)
                return B_IO_ERROR;
            taken = true;
        }
        bool moved = false;
        // However long the wait, the server has the same time for each answer.
        fConnection.SetDeadline(fAnswerMilliseconds);
        if (AskPointer(&moved) != B_OK) {
            if (fFetching)
                xcb_discard_reply(c, fFetchSequence);
            fFetching = false;
            return B_IO_ERROR;
        }
        // AskPointer read what came meanwhile too.
        const uint32 later = TakeEvents();
        seen |= later;
        if (moved)
            seen |= B_SCREEN_CURSOR_CHANGED;
        if (fDamage == 0)
            seen |= B_SCREEN_PIXELS_CHANGED;
        if (seen != 0) {
            if (fDamage != 0 && (seen & B_SCREEN_PIXELS_CHANGED) != 0) {
                if (!taken) {
                    if (SendTakeDamage(fetch) != B_OK)
                        return B_IO_ERROR;
                } else if ((later & B_SCREEN_PIXELS_CHANGED) != 0) {
                    // Perhaps of damage after it was taken: no event tells it again.
                    fDamageLeft = true;
                }
                if (TakeDamage(damaged) != B_OK)
                    return B_IO_ERROR;
            } else if ((seen & B_SCREEN_PIXELS_CHANGED) != 0) {
                damaged->Whole(fWidth, fHeight);
            }
            // A new size: every pixel is new.
            if ((seen & B_SCREEN_FRAME_CHANGED) != 0)
                damaged->Whole(fWidth, fHeight);
            *changes = seen;
            return B_OK;
        }

        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return B_TIMED_OUT;
        // Until something comes in, or it is time to ask for the pointer again.
        const Deadline poll = Deadline::FromNow(std::min<int64>(left, kPointerPollMs));
        if (poll.WaitReadable(xcb_get_file_descriptor(c)) == B_IO_ERROR)
            return B_IO_ERROR;
    }
}
