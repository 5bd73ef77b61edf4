#include "RootCursor.h"

#include <xcb/render.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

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

// The picture format of 32-bit pixels holding A, R, G and B from the top byte down.
xcb_render_pictformat_t Argb32Format(xcb_connection_t* connection) {
    std::unique_ptr<xcb_render_query_pict_formats_reply_t, decltype(&std::free)> reply(
        xcb_render_query_pict_formats_reply(connection, xcb_render_query_pict_formats(connection),
                                            nullptr),
        &std::free);
    if (reply == nullptr)
        throw std::runtime_error("the server has no RENDER");
    for (auto formats = xcb_render_query_pict_formats_formats_iterator(reply.get()); formats.rem;
         xcb_render_pictforminfo_next(&formats)) {
        const xcb_render_pictforminfo_t& f = *formats.data;
        const xcb_render_directformat_t& d = f.direct;
        if (f.type == XCB_RENDER_PICT_TYPE_DIRECT && f.depth == 32 && d.alpha_shift == 24 &&
            d.alpha_mask == 0xff && d.red_shift == 16 && d.red_mask == 0xff && d.green_shift == 8 &&
            d.green_mask == 0xff && d.blue_shift == 0 && d.blue_mask == 0xff)
            return f.id;
    }
    throw std::runtime_error("the server has no ARGB32 picture format");
}

}  // namespace

void SetRootCursor(XClient& client, const TranslucentCursor& cursor) {
    xcb_connection_t* connection = client.Connection();
    const xcb_render_query_version_cookie_t version =
        xcb_render_query_version(connection, XCB_RENDER_MAJOR_VERSION, XCB_RENDER_MINOR_VERSION);
    std::free(xcb_render_query_version_reply(connection, version, nullptr));
    xcb_render_pictformat_t format = Argb32Format(connection);

    const uint16_t size = uint16_t(cursor.size);
    XPixmap pixmap(connection, xcb_generate_id(connection));
    xcb_create_pixmap(connection, 32, pixmap.Id(), client.Root(), size, size);
    XGc gc(connection, xcb_generate_id(connection));
    xcb_create_gc(connection, gc.Id(), pixmap.Id(), 0, nullptr);
    const Rgb& c = cursor.premultiplied;
    std::vector<uint8_t> pixel{cursor.alpha, c.r, c.g, c.b};
    if (xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST)
        pixel = {c.b, c.g, c.r, cursor.alpha};
    std::vector<uint8_t> bytes;
    for (int i = 0; i < cursor.size * cursor.size; i++)
        bytes.insert(bytes.end(), pixel.begin(), pixel.end());
    xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap.Id(), gc.Id(), size, size, 0, 0, 0,
                  32, uint32_t(bytes.size()), bytes.data());

    XResource<xcb_render_free_picture> picture(connection, xcb_generate_id(connection));
    xcb_render_create_picture(connection, picture.Id(), pixmap.Id(), format, 0, nullptr);
    XCursor made(connection, xcb_generate_id(connection));
    xcb_render_create_cursor(connection, made.Id(), picture.Id(), uint16_t(cursor.hotX),
                             uint16_t(cursor.hotY));
    uint32_t id = made.Id();
    xcb_change_window_attributes(connection, client.Root(), XCB_CW_CURSOR, &id);
    client.Sync();
}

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
