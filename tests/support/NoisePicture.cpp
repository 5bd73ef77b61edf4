#include "NoisePicture.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

void PaintNoise(XClient& client) {
    xcb_connection_t* c = client.Connection();
    const int width = client.Screen()->width_in_pixels;
    const int height = client.Screen()->height_in_pixels;
    // 32 bits a pixel, as the tests' 24-bit screens store them; strips within a request's size.
    const int rows = std::max(1, 60000 / (width * 4));
    std::mt19937 random(7);
    std::vector<uint8_t> strip(size_t(width) * 4 * size_t(rows));
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, client.Root(), 0, nullptr);
    for (int top = 0; top < height; top += rows) {
        const int count = std::min(rows, height - top);
        for (uint8_t& byte : strip) byte = uint8_t(random());
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, client.Root(), gc, uint16_t(width),
                      uint16_t(count), 0, int16_t(top), 0, client.Screen()->root_depth,
                      uint32_t(width * 4 * count), strip.data());
    }
    xcb_free_gc(c, gc);
    client.Sync();
}
