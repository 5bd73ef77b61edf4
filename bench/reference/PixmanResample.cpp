#include "PixmanResample.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include <pixman.h>

#include "ResampleClip.h"

namespace {

constexpr int64 kPixelBytes = 4;

struct ImageUnref {
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using Image = std::unique_ptr<pixman_image_t, ImageUnref>;

struct FreeParams {
    void operator()(pixman_fixed_t* params) const { std::free(params); }
};
using FilterParams = std::unique_ptr<pixman_fixed_t, FreeParams>;

// pixman takes rows of whole 32-bit words, with strides and sides that fit an int.
bool PixmanTakes(const PixelRows& rows) {
    return rows.bytesPerRow % kPixelBytes == 0 && rows.bytesPerRow <= INT_MAX &&
           reinterpret_cast<uintptr_t>(rows.bits) % alignof(uint32_t) == 0;
}

// Filtered drawing goes through 16.16 fixed point, so positions must stay below 32768.
constexpr int64 kPixmanMaxSide = 32767;

bool PixmanScales(const PixelRows& source, const PixelRows& target, int64 width, int64 height) {
    return PixmanTakes(source) && PixmanTakes(target) && width <= kPixmanMaxSide &&
           height <= kPixmanMaxSide && source.width <= kPixmanMaxSide &&
           source.height <= kPixmanMaxSide;
}

uint32_t* Words(uint8* bits) {
    return reinterpret_cast<uint32_t*>(bits);
}

bool BlitPixman(const PixelRows& source, const PixelRows& target, const Clip& cx, const Clip& cy) {
    if (!PixmanTakes(source) || !PixmanTakes(target))
        return false;
    // Corners are passed as pointers, so pixman never multiplies a row by a stride in int.
    uint8* in = source.bits + cy.offset * source.bytesPerRow + cx.offset * kPixelBytes;
    uint8* out = target.bits + cy.target * target.bytesPerRow + cx.target * kPixelBytes;
    return pixman_blt(Words(in), Words(out), int(source.bytesPerRow / kPixelBytes),
                      int(target.bytesPerRow / kPixelBytes), 32, 32, 0, 0, 0, 0, int(cx.count),
                      int(cy.count));
}

Image Wrap(uint8* bits, int64 bytesPerRow, int64 width, int64 height) {
    // a8r8g8b8 is B, G, R, X in little-endian memory, and resamples all four bytes.
    return Image(pixman_image_create_bits(PIXMAN_a8r8g8b8, int(width), int(height), Words(bits),
                                          int(bytesPerRow)));
}

// The axis's ratio as pixman's scale: source pixels per target pixel.
pixman_fixed_t Scale(int64 source, int64 size) {
    return pixman_double_to_fixed(double(source) / double(size));
}

// Per axis: box pixels sampled by a box target pixel (area averaging) where it shrinks,
// linear reconstruction sampled at the centre (bilinear) where it enlarges.
FilterParams ConvolutionParams(const PixelRows& source, int64 width, int64 height, int* count) {
    auto kernels = [](int64 from, int64 to) {
        return to < from ? std::make_pair(PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX)
                         : std::make_pair(PIXMAN_KERNEL_LINEAR, PIXMAN_KERNEL_IMPULSE);
    };
    auto [reconstructX, sampleX] = kernels(source.width, width);
    auto [reconstructY, sampleY] = kernels(source.height, height);
    constexpr int kSubsampleBits = 4;
    return FilterParams(pixman_filter_create_separable_convolution(
        count, Scale(source.width, width), Scale(source.height, height), reconstructX, reconstructY,
        sampleX, sampleY, kSubsampleBits, kSubsampleBits));
}

bool SetFilter(pixman_image_t* image, const PixelRows& source, int64 width, int64 height,
               pixman_filter_t filter) {
    if (filter != PIXMAN_FILTER_SEPARABLE_CONVOLUTION)
        return pixman_image_set_filter(image, filter, nullptr, 0);
    int count = 0;
    FilterParams params = ConvolutionParams(source, width, height, &count);
    return params && pixman_image_set_filter(image, filter, params.get(), count);
}

bool ScalePixman(const PixelRows& source, const PixelRows& target, const Clip& cx, const Clip& cy,
                 int64 width, int64 height, pixman_filter_t filter) {
    if (!PixmanScales(source, target, width, height))
        return false;
    Image from = Wrap(source.bits, source.bytesPerRow, source.width, source.height);
    uint8* corner = target.bits + cy.target * target.bytesPerRow + cx.target * kPixelBytes;
    Image to = Wrap(corner, target.bytesPerRow, cx.count, cy.count);
    if (!from || !to)
        return false;

    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, Scale(source.width, width),
                                Scale(source.height, height));
    if (!pixman_image_set_transform(from.get(), &transform) ||
        !SetFilter(from.get(), source, width, height, filter))
        return false;
    // Clamps the edges, as bilinear between the outer pixel centres does.
    pixman_image_set_repeat(from.get(), PIXMAN_REPEAT_PAD);
    // The source offset is where the visible part starts in the whole destination rectangle.
    pixman_image_composite32(PIXMAN_OP_SRC, from.get(), nullptr, to.get(), int32(cx.offset),
                             int32(cy.offset), 0, 0, 0, 0, int32(cx.count), int32(cy.count));
    return true;
}

}  // namespace

bool ResampleWithPixman(PixmanMethod method, const PixelRows& source, const PixelRows& target,
                        int64 x, int64 y, int64 width, int64 height) {
    if (method == PixmanMethod::kCopy && (width != source.width || height != source.height))
        return false;
    if (source.bits == nullptr || source.width <= 0 || source.height <= 0 || target.bits == nullptr)
        return true;
    const Clip cx = ClipAxis(x, width, target.width);
    const Clip cy = ClipAxis(y, height, target.height);
    if (cx.count == 0 || cy.count == 0)
        return true;
    switch (method) {
        case PixmanMethod::kCopy:
            return BlitPixman(source, target, cx, cy);
        case PixmanMethod::kConvolution:
            return ScalePixman(source, target, cx, cy, width, height,
                               PIXMAN_FILTER_SEPARABLE_CONVOLUTION);
        case PixmanMethod::kBilinear:
            return ScalePixman(source, target, cx, cy, width, height, PIXMAN_FILTER_BILINEAR);
    }
    return false;
}
