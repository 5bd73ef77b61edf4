#include <Screen.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include <Bitmap.h>

#include "CursorOverlay.h"
#include "ScreenGrab.h"
#include "XConnection.h"

struct BScreen::Backend {
    XConnection connection;
};

namespace {

// The whole pixels of bounds (the whole screen when null) that lie on a screen of the given
// size, as BBitmap counts them: from the ceiling of the low edge to the floor of the high one.
// False when none do, or when bounds is inverted or has an edge that is not a number. Worked
// in double: float edges may be anywhere.
bool AreaOnScreen(const BRect* bounds, uint16 width, uint16 height, GrabArea* area) {
    double left = 0;
    double top = 0;
    double right = width - 1.0;
    double bottom = height - 1.0;
    if (bounds != nullptr) {
        if (!bounds->IsValid())
            return false;
        left = std::max(left, std::ceil(double(bounds->left)));
        top = std::max(top, std::ceil(double(bounds->top)));
        right = std::min(right, std::floor(double(bounds->right)));
        bottom = std::min(bottom, std::floor(double(bounds->bottom)));
    }
    constexpr double kMaxCoordinate = std::numeric_limits<int16>::max();
    if (!(left <= right && top <= bottom) || left > kMaxCoordinate || top > kMaxCoordinate)
        return false;
    *area = {int16(left), int16(top), uint16(right - left + 1), uint16(bottom - top + 1)};
    return true;
}

}  // namespace

BScreen::BScreen(screen_id id) {
    // X gives one default screen; it is the main one.
    if (id.id == B_MAIN_SCREEN_ID.id)
        fBackend.reset(new (std::nothrow) Backend);
}

BScreen::~BScreen() = default;

bool BScreen::IsValid() const {
    return fBackend != nullptr && fBackend->connection.InitCheck() == B_OK &&
           fBackend->connection.IsAlive();
}

BRect BScreen::Frame() const {
    if (!IsValid())
        return BRect();
    const XConnection& connection = fBackend->connection;
    return BRect(0, 0, connection.Width() - 1.0f, connection.Height() - 1.0f);
}

status_t BScreen::GetBitmap(BBitmap** screenShot, bool drawCursor, BRect* bounds) {
    if (screenShot == nullptr)
        return B_BAD_VALUE;
    if (!IsValid())
        return B_NO_INIT;
    const XConnection& connection = fBackend->connection;

    GrabArea area;
    if (!AreaOnScreen(bounds, connection.Width(), connection.Height(), &area))
        return B_BAD_VALUE;
    if (int64(area.width) * area.height * BytesPerPixel(B_RGB32) > BBitmap::kMaxBytes)
        return B_NO_MEMORY;

    GrabbedPixels pixels;
    {
        PipeSignalBlock quiet;
        status_t status = GrabRoot(connection, area, &pixels);
        if (status != B_OK)
            return status;
        if (drawCursor)
            DrawCursor(connection, area.x, area.y, pixels.Rows());
    }

    BRect frame(0, 0, pixels.width - 1.0f, pixels.height - 1.0f);
    BBitmap* bitmap = new (std::nothrow)
        BBitmap(frame, B_RGB32, pixels.bytesPerRow, pixels.storage.get(), pixels.bits);
    if (bitmap == nullptr)
        return B_NO_MEMORY;
    pixels.storage.release();
    *screenShot = bitmap;
    return B_OK;
}
