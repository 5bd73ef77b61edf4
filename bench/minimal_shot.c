// The plain way to take a screenshot, the yardstick the program is timed against: one GetImage
// of the whole root, the XFixes cursor blended in, one tjCompress2 at the program's settings
// (quality 90, 4:2:0, the accurate DCT), the JPEG written to standard output. With a width
// argument the capture is first shrunk to W x (3/4 W) with pixman's separable box convolution,
// area averaging done the usual way. Only 32-bit little-endian BGRX roots, as Xvfb -screen 0
// WxHx24 gives.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <pixman.h>
#include <turbojpeg.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

static int Fail(const char* what) {
    fprintf(stderr, "minimal_shot: %s\n", what);
    return 1;
}

static void BlendCursor(xcb_connection_t* c, uint8_t* bits, int width, int height, int pitch) {
    xcb_xfixes_query_version_cookie_t version = xcb_xfixes_query_version(c, 2, 0);
    xcb_xfixes_get_cursor_image_cookie_t cookie = xcb_xfixes_get_cursor_image(c);
    free(xcb_xfixes_query_version_reply(c, version, NULL));
    xcb_xfixes_get_cursor_image_reply_t* cursor =
        xcb_xfixes_get_cursor_image_reply(c, cookie, NULL);
    if (cursor == NULL)
        return;
    const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(cursor);
    int left = cursor->x - cursor->xhot;
    int top = cursor->y - cursor->yhot;
    for (int y = 0; y < cursor->height; y++) {
        if (top + y < 0 || top + y >= height)
            continue;
        for (int x = 0; x < cursor->width; x++) {
            if (left + x < 0 || left + x >= width)
                continue;
            uint32_t p = argb[y * cursor->width + x];
            uint32_t keep = 255 - (p >> 24);
            uint8_t* out = bits + (size_t)(top + y) * pitch + (size_t)(left + x) * 4;
            for (int i = 0; i < 3; i++) {
                uint32_t v = ((p >> (8 * i)) & 255) + (out[i] * keep + 127) / 255;
                out[i] = (uint8_t)(v > 255 ? 255 : v);
            }
        }
    }
    free(cursor);
}

// Shrinks with pixman's separable convolution, box pixels sampled by box target pixels.
static uint8_t* Shrink(uint8_t* bits, int width, int height, int pitch, int toWidth, int toHeight) {
    uint8_t* out = malloc((size_t)toWidth * toHeight * 4);
    if (out == NULL)
        return NULL;
    pixman_image_t* from =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, width, height, (uint32_t*)bits, pitch);
    pixman_image_t* to =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, toWidth, toHeight, (uint32_t*)out, toWidth * 4);
    pixman_fixed_t sx = pixman_double_to_fixed((double)width / toWidth);
    pixman_fixed_t sy = pixman_double_to_fixed((double)height / toHeight);
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, sx, sy);
    pixman_image_set_transform(from, &transform);
    int count = 0;
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &count, sx, sy, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX,
        4, 4);
    pixman_image_set_filter(from, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
    free(params);
    pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, from, NULL, to, 0, 0, 0, 0, 0, 0, toWidth, toHeight);
    pixman_image_unref(from);
    pixman_image_unref(to);
    return out;
}

int main(int argc, char** argv) {
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c))
        return Fail("can not connect");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    int width = screen->width_in_pixels;
    int height = screen->height_in_pixels;

    xcb_get_image_reply_t* image =
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                          (uint16_t)width, (uint16_t)height, ~0u),
                            NULL);
    if (image == NULL || image->depth != 24)
        return Fail("can not get the image");
    uint8_t* bits = xcb_get_image_data(image);
    int pitch = width * 4;
    BlendCursor(c, bits, width, height, pitch);

    if (argc > 1) {
        int toWidth = atoi(argv[1]);
        int toHeight = toWidth * 3 / 4;
        if (toWidth < 1 || toHeight < 1)
            return Fail("bad width");
        bits = Shrink(bits, width, height, pitch, toWidth, toHeight);
        if (bits == NULL)
            return Fail("out of memory");
        width = toWidth;
        height = toHeight;
        pitch = toWidth * 4;
    }

    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = NULL;
    unsigned long size = 0;
    if (tjCompress2(compressor, bits, width, pitch, height, TJPF_BGRX, &jpeg, &size, TJSAMP_420, 90,
                    TJFLAG_ACCURATEDCT) != 0)
        return Fail("can not encode");
    if (fwrite(jpeg, 1, size, stdout) != size)
        return Fail("can not write");
    return 0;
}
