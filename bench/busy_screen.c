// Paints a busy picture on the display in DISPLAY, as the root window's background: photo-like
// noise over smooth colour fields, with columns of text. It is hard to compress, like a real
// desktop with photos and documents open, so encoders and resamplers meet realistic work.

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <xcb/xcb.h>

static uint32_t state = 20240613u;

static uint32_t Random(void) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

static uint8_t Clamp(double value) {
    return value < 0 ? 0 : value > 255 ? 255 : (uint8_t)value;
}

static void PaintNoise(xcb_connection_t* c, xcb_pixmap_t pixmap, xcb_gcontext_t gc, int width,
                       int height) {
    // Strips well under the smallest request limit.
    const int rows = 64;
    uint32_t* strip = malloc((size_t)width * rows * 4);
    if (strip == NULL) {
        fprintf(stderr, "busy_screen: out of memory\n");
        exit(1);
    }
    for (int top = 0; top < height; top += rows) {
        int count = top + rows > height ? height - top : rows;
        for (int y = 0; y < count; y++) {
            double v = (double)(top + y) / height;
            for (int x = 0; x < width; x++) {
                double u = (double)x / width;
                double n = (double)(Random() & 7) - 4;
                double r = 128 + 90 * sin(7 * u + 3 * v) + n;
                double g = 128 + 90 * sin(5 * v - 4 * u + 1) + n;
                double b = 128 + 90 * sin(9 * u * v + 2) + n;
                strip[(size_t)y * width + x] =
                    (uint32_t)Clamp(r) << 16 | (uint32_t)Clamp(g) << 8 | Clamp(b);
            }
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, (uint16_t)width, (uint16_t)count, 0,
                      (int16_t)top, 0, 24, (uint32_t)width * count * 4, (uint8_t*)strip);
    }
    free(strip);
}

static void PaintText(xcb_connection_t* c, xcb_pixmap_t pixmap, xcb_gcontext_t gc, int width,
                      int height) {
    static const char* words[] = {"render", "capture", "pixels", "screen", "frame",  "encode",
                                  "buffer", "request", "shrink", "colour", "window", "server"};
    char line[96];
    for (int column = 0; column * 420 + 20 < width; column++) {
        if (column % 2 == 1)
            continue;
        for (int y = 30; y < height - 10; y += 14) {
            size_t length = 0;
            while (length < 60) {
                const char* word = words[Random() % 12];
                size_t n = strlen(word);
                memcpy(line + length, word, n);
                length += n;
                line[length++] = ' ';
            }
            xcb_image_text_8(c, (uint8_t)length, pixmap, gc, (int16_t)(column * 420 + 20),
                             (int16_t)y, line);
        }
    }
}

int main(void) {
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "busy_screen: can not connect to the display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (screen->root_depth != 24) {
        fprintf(stderr, "busy_screen: needs a 24-bit root\n");
        return 1;
    }
    int width = screen->width_in_pixels;
    int height = screen->height_in_pixels;

    xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, pixmap, screen->root, (uint16_t)width, (uint16_t)height);
    xcb_font_t font = xcb_generate_id(c);
    xcb_open_font(c, font, 5, "fixed");
    xcb_gcontext_t gc = xcb_generate_id(c);
    uint32_t values[] = {0x101010, 0xf4f4f0, font};
    xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, values);

    PaintNoise(c, pixmap, gc, width, height);
    PaintText(c, pixmap, gc, width, height);

    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    xcb_free_pixmap(c, pixmap);
    // The round trip makes sure the server has drawn everything before the painter leaves.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
    int failed = xcb_connection_has_error(c);
    xcb_disconnect(c);
    return failed ? 1 : 0;
}
