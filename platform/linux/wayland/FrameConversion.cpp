#include "FrameConversion.h"

#include <algorithm>
#include <cstring>

#include <wayland-client-protocol.h>

#include "ParallelRun.h"

namespace {

bool IsQuarterTurn(int32 transform) {
    return (transform & 1) != 0;
}

// wl_shm formats name their channels from the high bit down in a little-endian word, so
// XRGB8888 lies in memory as B, G, R, X: B_RGB32 itself. The BGR ones hold red first.
bool HoldsRedFirst(uint32 format) {
    return format == WL_SHM_FORMAT_XBGR8888 || format == WL_SHM_FORMAT_ABGR8888;
}

// Where the buffer holds the shown pixel (u, v): at (x0 + xu u + xv v, y0 + yu u + yv v).
struct BufferMap {
    int64 x0, xu, xv;
    int64 y0, yu, yv;
};

// The output shows its buffer turned by the transform; undone, pixel (u, v) of the shown
// picture comes from this place in a buffer of width w and height h.
BufferMap MapForTransform(int32 transform, int64 w, int64 h) {
    switch (transform) {
        case WL_OUTPUT_TRANSFORM_90:
            return {0, 0, 1, h - 1, -1, 0};
        case WL_OUTPUT_TRANSFORM_180:
            return {w - 1, -1, 0, h - 1, 0, -1};
        case WL_OUTPUT_TRANSFORM_270:
            return {w - 1, 0, -1, 0, 1, 0};
        case WL_OUTPUT_TRANSFORM_FLIPPED:
            return {w - 1, -1, 0, 0, 0, 1};
        case WL_OUTPUT_TRANSFORM_FLIPPED_90:
            return {0, 0, 1, 0, 1, 0};
        case WL_OUTPUT_TRANSFORM_FLIPPED_180:
            return {0, 1, 0, h - 1, 0, -1};
        case WL_OUTPUT_TRANSFORM_FLIPPED_270:
            return {w - 1, 0, -1, h - 1, -1, 0};
        default:
            return {0, 1, 0, 0, 0, 1};
    }
}

void CopyRow(const uint8* source, int64 step, bool redFirst, uint8* out, int32 width) {
    if (step == 4 && !redFirst) {
        std::memcpy(out, source, size_t(width) * 4);
        return;
    }
    const int red = redFirst ? 0 : 2;
    for (int32 i = 0; i < width; i++, source += step, out += 4) {
        out[0] = source[2 - red];
        out[1] = source[1];
        out[2] = source[red];
        out[3] = source[3];
    }
}

}  // namespace

bool IsReadableFormat(uint32 format) {
    return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888 ||
           HoldsRedFirst(format);
}

int32 ShownWidth(int32 transform, int32 width, int32 height) {
    return IsQuarterTurn(transform) ? height : width;
}

int32 ShownHeight(int32 transform, int32 width, int32 height) {
    return IsQuarterTurn(transform) ? width : height;
}

int32 ShownWidth(const FrameLayout& layout) {
    return ShownWidth(layout.transform, layout.width, layout.height);
}

int32 ShownHeight(const FrameLayout& layout) {
    return ShownHeight(layout.transform, layout.width, layout.height);
}

bool IsShownAsStored(const FrameLayout& layout) {
    return (layout.format == WL_SHM_FORMAT_XRGB8888 || layout.format == WL_SHM_FORMAT_ARGB8888) &&
           layout.transform == WL_OUTPUT_TRANSFORM_NORMAL && !layout.yInvert;
}

FrameRect ShownRect(const FrameLayout& layout, const FrameRect& stored) {
    // The buffer's pixel at (bx, by) as stored is the frame's (bx, by') before y-invert.
    const int64 top = layout.yInvert ? int64(layout.height) - stored.y - stored.height : stored.y;
    const BufferMap map = MapForTransform(layout.transform, layout.width, layout.height);
    // The map sends each shown axis to one buffer axis, one step of +-1 a pixel: the shown
    // place of a buffer pixel is the map solved for it, and a rectangle's corners go to two
    // opposite corners.
    int64 u[2], v[2];
    for (int corner = 0; corner < 2; corner++) {
        const int64 bx = stored.x + (corner == 0 ? 0 : stored.width - 1);
        const int64 by = top + (corner == 0 ? 0 : stored.height - 1);
        if (map.xu != 0) {
            u[corner] = (bx - map.x0) * map.xu;
            v[corner] = (by - map.y0) * map.yv;
        } else {
            v[corner] = (bx - map.x0) * map.xv;
            u[corner] = (by - map.y0) * map.yu;
        }
    }
    return {int32(std::min(u[0], u[1])), int32(std::min(v[0], v[1])),
            int32(std::max(u[0], u[1]) - std::min(u[0], u[1]) + 1),
            int32(std::max(v[0], v[1]) - std::min(v[0], v[1]) + 1)};
}

void ConvertFrame(const FrameLayout& layout, const uint8* data, int32 x, int32 y,
                  const PixelRows& target) {
    const BufferMap map = MapForTransform(layout.transform, layout.width, layout.height);
    // Bottom-first rows: buffer row r holds row height - 1 - r of the frame.
    int64 rowStart = 0;
    int64 rowStep = layout.stride;
    if (layout.yInvert) {
        rowStart = (layout.height - 1) * layout.stride;
        rowStep = -layout.stride;
    }
    const int64 stepU = map.xu * 4 + map.yu * rowStep;
    const int64 stepV = map.xv * 4 + map.yv * rowStep;
    const uint8* origin = data + rowStart + (map.x0 + map.xu * x + map.xv * y) * 4 +
                          (map.y0 + map.yu * x + map.yv * y) * rowStep;
    const bool redFirst = HoldsRedFirst(layout.format);
    for (int32 row = 0; row < target.height; row++)
        CopyRow(origin + row * stepV, stepU, redFirst, target.bits + row * target.bytesPerRow,
                target.width);
}

void ConvertFrameInBands(const FrameLayout& layout, const uint8* data, int32 x, int32 y,
                         const PixelRows& target) {
    // A band of at least half a million pixels, 2 MiB, pays for a thread started for it.
    const int parts = PartsFor(double(target.width) * target.height, 524288);
    const int32 rowsPerPart = (target.height + parts - 1) / parts;
    RunInParallel(parts, [&](int part) {
        const int32 first = part * rowsPerPart;
        const int32 rows = std::min(rowsPerPart, target.height - first);
        if (rows <= 0)
            return;
        const PixelRows band = {target.bits + first * target.bytesPerRow, target.bytesPerRow,
                                target.width, rows};
        ConvertFrame(layout, data, x, y + first, band);
    });
}
