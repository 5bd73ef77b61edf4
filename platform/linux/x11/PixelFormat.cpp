#include "PixelFormat.h"

#include <array>

namespace {

int CountTrailingZeros(uint32 mask) {
    return __builtin_ctz(mask);
}

int CountBits(uint32 mask) {
    return __builtin_popcount(mask);
}

bool IsOneRun(uint32 mask) {
    if (mask == 0)
        return false;
    uint32 run = mask >> CountTrailingZeros(mask);
    return (run & (run + 1)) == 0;
}

// Repeats the bits of an n-bit value until they fill a byte: 5-bit 31 gives 255, 16 gives 132.
uint8 Widen(uint32 value, int bits) {
    uint32 repeated = 0;
    int filled = 0;
    while (filled < 8) {
        repeated = (repeated << bits) | value;
        filled += bits;
    }
    return uint8(repeated >> (filled - 8));
}

// One channel's place in the pixel and the byte each of its values stands for.
class Channel {
public:
    explicit Channel(uint32 mask) {
        int bits = CountBits(mask);
        int kept = bits < 8 ? bits : 8;
        fShift = CountTrailingZeros(mask) + bits - kept;
        fMask = (uint32(1) << kept) - 1;
        for (uint32 value = 0; value <= fMask; value++) fBytes[value] = Widen(value, kept);
    }

    uint8 Of(uint32 pixel) const { return fBytes[(pixel >> fShift) & fMask]; }

private:
    int fShift;
    uint32 fMask;
    std::array<uint8, 256> fBytes{};
};

template <int kBytes, bool kMsbFirst>
uint32 ReadPixel(const uint8* bytes) {
    uint32 pixel = 0;
    for (int i = 0; i < kBytes; i++) pixel = (pixel << 8) | bytes[kMsbFirst ? i : kBytes - 1 - i];
    return pixel;
}

struct Channels {
    Channel red;
    Channel green;
    Channel blue;
};

// Fixed pixel size and byte order let the compiler unroll the read of each pixel.
template <int kBytes, bool kMsbFirst>
void ConvertRows(const Channels& channels, const uint8* source, int64 sourceBytesPerRow,
                 const PixelRows& target) {
    for (int32 y = 0; y < target.height; y++) {
        const uint8* in = source + y * sourceBytesPerRow;
        uint8* out = target.bits + y * target.bytesPerRow;
        for (int32 x = 0; x < target.width; x++, in += kBytes, out += 4) {
            uint32 pixel = ReadPixel<kBytes, kMsbFirst>(in);
            out[0] = channels.blue.Of(pixel);
            out[1] = channels.green.Of(pixel);
            out[2] = channels.red.Of(pixel);
            out[3] = 255;
        }
    }
}

template <int kBytes>
void ConvertRows(bool msbFirst, const Channels& channels, const uint8* source,
                 int64 sourceBytesPerRow, const PixelRows& target) {
    if (msbFirst)
        ConvertRows<kBytes, true>(channels, source, sourceBytesPerRow, target);
    else
        ConvertRows<kBytes, false>(channels, source, sourceBytesPerRow, target);
}

}  // namespace

bool IsConvertible(const ZPixmapFormat& format) {
    int bpp = format.bitsPerPixel;
    if (bpp != 16 && bpp != 24 && bpp != 32)
        return false;
    uint32 outside = bpp == 32 ? 0 : ~((uint32(1) << bpp) - 1);
    for (uint32 mask : {format.redMask, format.greenMask, format.blueMask}) {
        if (!IsOneRun(mask) || (mask & outside) != 0)
            return false;
    }
    return true;
}

bool IsRgb32(const ZPixmapFormat& format) {
    return format.bitsPerPixel == 32 && !format.msbFirst && format.redMask == 0xff0000 &&
           format.greenMask == 0xff00 && format.blueMask == 0xff;
}

bool ConvertToRgb32(const ZPixmapFormat& format, const uint8* source, int64 sourceBytesPerRow,
                    const PixelRows& target) {
    if (!IsConvertible(format))
        return false;
    const Channels channels{Channel(format.redMask), Channel(format.greenMask),
                            Channel(format.blueMask)};
    switch (format.bitsPerPixel) {
        case 16:
            ConvertRows<2>(format.msbFirst, channels, source, sourceBytesPerRow, target);
            break;
        case 24:
            ConvertRows<3>(format.msbFirst, channels, source, sourceBytesPerRow, target);
            break;
        default:
            ConvertRows<4>(format.msbFirst, channels, source, sourceBytesPerRow, target);
            break;
    }
    return true;
}
