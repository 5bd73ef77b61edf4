#include "RootCursor.h"

namespace {

// A one-bit pixmap with every bit set to the value.
uint32_t NewBitmap(xcb_connection_t* connection, xcb_window_t root, int size, bool value) {
    uint32_t id = xcb_generate_id(connection);
    xcb_create_pixmap(connection, 1, id, root, uint16_t(size), uint16_t(size));
    XGc gc(connection, xcb_generate_id(connection));
    uint32_t foreground = value ? 1 : 0;
    xcb_create_gc(connection, gc.Id(), id, XCB_GC_FOREGROUND, &foreground);
    xcb_rectangle_t whole = {0, 0, uint16_t(size), uint16_t(size)};
    xcb_poly_fill_rectangle(connection, id, gc.Id(), 1, &whole);
    return id;
}

uint16_t Wide(uint8_t channel) {
    return uint16_t(channel * 257);
}

void SetCursor(XClient& client, int size, int hotX, int hotY, Rgb colour, bool visible) {
    xcb_connection_t* connection = client.Connection();
    XPixmap source(connection, NewBitmap(connection, client.Root(), size, true));
    XPixmap mask(connection, NewBitmap(connection, client.Root(), size, visible));
    // The window keeps its own reference, so the cursor stays when this one is freed.
    XCursor cursor(connection, xcb_generate_id(connection));
    xcb_create_cursor(connection, cursor.Id(), source.Id(), mask.Id(), Wide(colour.r),
                      Wide(colour.g), Wide(colour.b), 0, 0, 0, uint16_t(hotX), uint16_t(hotY));
    uint32_t id = cursor.Id();
    xcb_change_window_attributes(connection, client.Root(), XCB_CW_CURSOR, &id);
    client.Sync();
}

}  // namespace

void SetRootCursor(XClient& client, const SquareCursor& cursor) {
    SetCursor(client, cursor.size, cursor.hotX, cursor.hotY, cursor.colour, true);
}

void HideRootCursor(XClient& client) {
    SetCursor(client, 1, 0, 0, {0, 0, 0}, false);
}

void WarpPointer(XClient& client, int x, int y) {
    xcb_warp_pointer(client.Connection(), XCB_NONE, client.Root(), 0, 0, 0, 0, int16_t(x),
                     int16_t(y));
    client.Sync();
}
