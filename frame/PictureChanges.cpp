#include "PictureChanges.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounds towards minus infinity, for numerators of either sign over a positive denominator.
int64 FloorDivide(int64 numerator, int64 denominator) {
    const int64 quotient = numerator / denominator;
    return numerator % denominator < 0 ? quotient - 1 : quotient;
}

}  // namespace

AxisSpan PictureSpan(int64 source, int64 size, int64 first, int64 last) {
    first = std::clamp<int64>(first, 0, source - 1);
    last = std::clamp<int64>(last, 0, source - 1);
    int64 low = first;
    int64 high = last;
    if (size < source) {
        // Picture pixel i covers source pixels floor(i source / size) to
        // floor(((i + 1) source - 1) / size).
        low = first * size / source;
        high = ((last + 1) * size - 1) / source;
    } else if (size > source) {
        // Pixel i sits at ((2i + 1) source - size) / (2 size) of the source and reads the
        // pixels either side: it reads first to last while that lies between first - 1 and
        // last + 1.
        low = FloorDivide(size * (2 * first - 1) - source, 2 * source) - 1;
        high = FloorDivide(size * (2 * last + 3) - source, 2 * source) + 1;
    }
    return {std::clamp<int64>(low, 0, size - 1), std::clamp<int64>(high, 0, size - 1)};
}

void PictureChanges(const BRegion& screen, int32 screenWidth, int32 screenHeight,
                    int32 pictureWidth, int32 pictureHeight, int32 block, BRegion* picture) {
    picture->MakeEmpty();
    auto blocks = [block](AxisSpan span, int32 side) {
        const int64 first = span.first / block * block;
        const int64 last = std::min<int64>(side, (span.last / block + 1) * block) - 1;
        return AxisSpan{first, last};
    };
    for (int32 i = 0; i < screen.CountRects(); i++) {
        const BRect rect = screen.RectAt(i);
        // Screen areas are whole pixels; the region's rectangles are valid.
        const AxisSpan x =
            blocks(PictureSpan(screenWidth, pictureWidth, int64(std::floor(rect.left)),
                               int64(std::floor(rect.right))),
                   pictureWidth);
        const AxisSpan y =
            blocks(PictureSpan(screenHeight, pictureHeight, int64(std::floor(rect.top)),
                               int64(std::floor(rect.bottom))),
                   pictureHeight);
        picture->Include(BRect(float(x.first), float(y.first), float(x.last), float(y.last)));
    }
}
