#include "CursorOverlay.h"

#include <algorithm>

#include <xcb/xfixes.h>

#include "XConnection.h"

namespace {

// value / 255 rounded to nearest, for value up to 255 * 255.
uint32 DivideBy255(uint32 value) {
    value += 128;
    return (value + (value >> 8)) >> 8;
}

uint8 Over(uint32 source, uint8 destination, uint32 transparency) {
    return uint8(std::min<uint32>(255, source + DivideBy255(destination * transparency)));
}

// Whether the reply holds as many words as its size claims. The library's own length comes from
// the size fields, so it is checked against the length the reply arrived with.
bool CursorFits(const xcb_xfixes_get_cursor_image_reply_t* reply) {
    return int64(reply->length) >= int64(reply->width) * reply->height;
}

}  // namespace

void BlendCursor(const uint32* cursor, int32 width, int32 height, int64 x, int64 y,
                 const PixelRows& target) {
    const int64 left = std::max<int64>(0, -x);
    const int64 top = std::max<int64>(0, -y);
    const int64 right = std::min<int64>(width, int64(target.width) - x);
    const int64 bottom = std::min<int64>(height, int64(target.height) - y);

    for (int64 row = top; row < bottom; row++) {
        const uint32* in = cursor + row * width;
        uint8* out = target.bits + (y + row) * target.bytesPerRow + (x + left) * 4;
        for (int64 column = left; column < right; column++, out += 4) {
            uint32 argb = in[column];
            uint32 transparency = 255 - (argb >> 24);
            out[0] = Over(argb & 0xff, out[0], transparency);
            out[1] = Over((argb >> 8) & 0xff, out[1], transparency);
            out[2] = Over((argb >> 16) & 0xff, out[2], transparency);
        }
    }
}

CursorRequest::~CursorRequest() {
    if (fPending && fConnection->Get() != nullptr)
        xcb_discard_reply(fConnection->Get(), fSequence);
}

status_t CursorRequest::Send(XConnection& connection) {
    fConnection = &connection;
    fSent = true;
    if (status_t status = connection.Extensions().AskXFixes(connection); status != B_OK)
        return status;
    if (!connection.Extensions().HasXFixes())
        return B_OK;
    // After the version's request, as XFixes demands, but before its answer: a server that
    // agrees on a version without GetCursorImage answers it with an error, let go of in Draw.
    fSequence = xcb_xfixes_get_cursor_image(connection.Get()).sequence;
    fPending = true;
    return B_OK;
}

status_t CursorRequest::Draw(XConnection& connection, int32 originX, int32 originY,
                             const PixelRows& target, CaptureArea* drawn) {
    if (drawn != nullptr)
        *drawn = {0, 0, 0, 0};
    if (!fSent) {
        if (status_t status = Send(connection); status != B_OK)
            return status;
    }
    if (!fPending)
        return B_OK;
    XVersion xfixes;
    if (status_t status = connection.Extensions().XFixes(connection, &xfixes); status != B_OK)
        return status;
    if (!xfixes.AtLeast(1, 0))
        return B_OK;
    fPending = false;
    XReply<xcb_xfixes_get_cursor_image_reply_t> image;
    const status_t status =
        connection.Await(xcb_xfixes_get_cursor_image_cookie_t{fSequence}, &image);
    if (status == B_TIMED_OUT || status == B_IO_ERROR)
        return status;
    if (image == nullptr || !CursorFits(image.get()))
        return B_OK;
    const int32 left = int32(image->x) - image->xhot;
    const int32 top = int32(image->y) - image->yhot;
    BlendCursor(xcb_xfixes_get_cursor_image_cursor_image(image.get()), image->width, image->height,
                int64(left) - originX, int64(top) - originY, target);
    if (drawn != nullptr)
        *drawn = {left, top, image->width, image->height};
    return B_OK;
}

status_t DrawCursor(XConnection& connection, int32 originX, int32 originY,
                    const PixelRows& target) {
    CursorRequest cursor;
    return cursor.Draw(connection, originX, originY, target);
}
