#include "RootCanvas.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

uint32_t NewPixmap(XClient& client) {
    xcb_connection_t* connection = client.Connection();
    xcb_screen_t* screen = client.Screen();
    uint32_t id = xcb_generate_id(connection);
    xcb_create_pixmap(connection, screen->root_depth, id, screen->root, screen->width_in_pixels,
                      screen->height_in_pixels);
    return id;
}

uint32_t OpenFont(XClient& client, const char* name) {
    xcb_connection_t* connection = client.Connection();
    uint32_t id = xcb_generate_id(connection);
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_open_font_checked(connection, id, uint16_t(std::strlen(name)), name));
    if (error != nullptr) {
        std::free(error);
        throw std::runtime_error(std::string("the server has no font ") + name);
    }
    return id;
}

uint32_t NewGc(XClient& client, uint32_t drawable, uint32_t font) {
    xcb_connection_t* connection = client.Connection();
    uint32_t id = xcb_generate_id(connection);
    uint32_t values[] = {font, 0};
    xcb_create_gc(connection, id, drawable, XCB_GC_FONT | XCB_GC_GRAPHICS_EXPOSURES, values);
    return id;
}

}  // namespace

RootCanvas::RootCanvas(XClient& client)
    : fClient(client),
      fWidth(client.Screen()->width_in_pixels),
      fHeight(client.Screen()->height_in_pixels),
      fPixmap(client.Connection(), NewPixmap(client)),
      fFont(client.Connection(), OpenFont(client, "fixed")),
      fGc(client.Connection(), NewGc(client, fPixmap.Id(), fFont.Id())) {
    xcb_connection_t* connection = client.Connection();
    xcb_query_font_reply_t* font =
        xcb_query_font_reply(connection, xcb_query_font(connection, fFont.Id()), nullptr);
    if (font == nullptr)
        throw std::runtime_error("can not query the font");
    fAscent = font->font_ascent;
    fDescent = font->font_descent;
    fCharWidth = font->max_bounds.character_width;
    std::free(font);
}

void RootCanvas::UseColours(Rgb foreground, Rgb background) {
    uint32_t values[] = {fClient.Pixel(foreground), fClient.Pixel(background)};
    xcb_change_gc(fClient.Connection(), fGc.Id(), XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, values);
}

void RootCanvas::Fill(int x, int y, int width, int height, Rgb colour) {
    if (width <= 0 || height <= 0)
        return;
    UseColours(colour, colour);
    xcb_rectangle_t box = {int16_t(x), int16_t(y), uint16_t(width), uint16_t(height)};
    xcb_poly_fill_rectangle(fClient.Connection(), fPixmap.Id(), fGc.Id(), 1, &box);
}

void RootCanvas::Text(int x, int y, const std::string& text, Rgb colour, Rgb background) {
    // ImageText carries at most 255 characters.
    std::string line = text.substr(0, 255);
    UseColours(colour, background);
    xcb_image_text_8(fClient.Connection(), uint8_t(line.size()), fPixmap.Id(), fGc.Id(), int16_t(x),
                     int16_t(y), line.c_str());
}

int RootCanvas::TextWidth(const std::string& text) const {
    // "fixed" is a cell font: every character is as wide as the widest.
    return int(text.size()) * fCharWidth;
}

void RootCanvas::Show() {
    xcb_connection_t* connection = fClient.Connection();
    uint32_t background = fPixmap.Id();
    xcb_change_window_attributes(connection, fClient.Root(), XCB_CW_BACK_PIXMAP, &background);
    xcb_clear_area(connection, 0, fClient.Root(), 0, 0, 0, 0);
    fClient.Sync();
}
