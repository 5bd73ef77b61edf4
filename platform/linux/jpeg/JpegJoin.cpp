#include "JpegJoin.h"

namespace {

constexpr uint8 kMarker = 0xFF;
constexpr uint8 kStartOfImage = 0xD8;
constexpr uint8 kBaseline = 0xC0;
constexpr uint8 kExtendedSequential = 0xC1;
constexpr uint8 kStartOfScan = 0xDA;
constexpr uint8 kRestartInterval = 0xDD;

size_t Word(const uint8* at) {
    return size_t(at[0]) << 8 | at[1];
}

}  // namespace

bool FindJpegParts(const uint8* jpeg, size_t size, JpegParts* parts) {
    if (jpeg == nullptr || size < 4 || jpeg[0] != kMarker || jpeg[1] != kStartOfImage ||
        jpeg[size - 2] != kEndOfImage[0] || jpeg[size - 1] != kEndOfImage[1])
        return false;
    bool haveFrame = false;
    size_t at = 2;
    // Every marker before the scan has a length; the scan is the last thing before the data.
    while (at + 4 <= size) {
        if (jpeg[at] != kMarker)
            return false;
        const uint8 marker = jpeg[at + 1];
        const size_t length = Word(jpeg + at + 2);
        if (length < 2 || at + 2 + length > size)
            return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            // Progressive, lossless and arithmetic-coded frames cannot be joined this way.
            if ((marker != kBaseline && marker != kExtendedSequential) || length < 8 || haveFrame)
                return false;
            parts->heightField = at + 5;
            haveFrame = true;
        } else if (marker == kRestartInterval) {
            return false;
        } else if (marker == kStartOfScan) {
            if (!haveFrame)
                return false;
            parts->scanHeader = at;
            parts->scanData = at + 2 + length;
            parts->scanEnd = size - 2;
            return parts->scanData <= parts->scanEnd;
        }
        at += 2 + length;
    }
    return false;
}

void SetJpegHeight(uint8* firstBand, const JpegParts& parts, int height) {
    firstBand[parts.heightField] = uint8(height >> 8);
    firstBand[parts.heightField + 1] = uint8(height);
}

void RestartIntervalMarker(int restartInterval, uint8 (&marker)[6]) {
    const uint8 interval[] = {
        kMarker, kRestartInterval, 0, 4, uint8(restartInterval >> 8), uint8(restartInterval)};
    for (size_t i = 0; i < sizeof interval; i++) marker[i] = interval[i];
}
