#include <algorithm>

#include "StreamOptions.h"

namespace {

// How many times the screen's width and height a stream may be: room to zoom in, but not a
// picture whose memory and encoding dwarf the capture's.
constexpr int64_t kTimesTheScreen = 2;
// No display is wider or taller: a larger screen size is none a display gave.
constexpr int32_t kLargestScreen = 65535;

// length x part / whole, rounded to the nearest whole pixel, at least one.
int64_t Scaled(int64_t length, int64_t part, int64_t whole) {
    return std::max<int64_t>(1, (2 * length * part + whole) / (2 * whole));
}

}  // namespace

SnapshotOptions HeldToScreen(const SnapshotOptions& asked, int32_t screenWidth,
                             int32_t screenHeight) {
    const int64_t width = int64_t(asked.right) + 1;
    const int64_t height = int64_t(asked.bottom) + 1;
    if (!asked.scale || screenWidth <= 0 || screenHeight <= 0 || screenWidth > kLargestScreen ||
        screenHeight > kLargestScreen || width <= 0 || height <= 0)
        return asked;
    const int64_t mostWidth = kTimesTheScreen * screenWidth;
    const int64_t mostHeight = kTimesTheScreen * screenHeight;
    if (width <= mostWidth && height <= mostHeight)
        return asked;
    SnapshotOptions held = asked;
    // The side that is furthest over its bound sets the scale.
    if (mostWidth * height <= mostHeight * width) {
        held.right = int32_t(mostWidth - 1);
        held.bottom = int32_t(std::min(Scaled(height, mostWidth, width), mostHeight) - 1);
    } else {
        held.bottom = int32_t(mostHeight - 1);
        held.right = int32_t(std::min(Scaled(width, mostHeight, height), mostWidth) - 1);
    }
    return held;
}
