#pragma once

#include <Region.h>
#include <SupportDefs.h>

// The pixels of one axis of a picture `size` long redrawn from `source` screen pixels whose
// values may depend on screen pixels first to last, inclusive: those whose source area touches
// them (area averaging, where the picture is smaller) or whose two nearest source centres
// include one of them (bilinear, where it is larger), a pixel more each way for the rounding of
// the weights' positions where it is larger. Within 0 to size - 1.
struct AxisSpan {
    int64 first;
    int64 last;
};
AxisSpan PictureSpan(int64 source, int64 size, int64 first, int64 last);

// The picture's parts, in whole blocks of `block` pixels (cut at its edges), that screen,
// parts of a screen of screenWidth x screenHeight, may have changed in a picture of
// pictureWidth x pictureHeight redrawn from it.
void PictureChanges(const BRegion& screen, int32 screenWidth, int32 screenHeight,
                    int32 pictureWidth, int32 pictureHeight, int32 block, BRegion* picture);
