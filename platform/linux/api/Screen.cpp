#include <Screen.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include <Bitmap.h>
#include <Region.h>

#include "BitmapStorage.h"
#include "ErrnoKeeper.h"
#include "FailureLog.h"
#include "ScreenCapture.h"
#include "WaylandCapture.h"
#include "X11Capture.h"

struct BScreen::Backend {
    std::unique_ptr<ScreenCapture> capture;
    // The errno the backend's connection left, for a capture asked of it after it failed.
    int connectError = 0;
    // Whether the last read into a bitmap was refused for the screen's new size.
    bool readRefused = false;
    // What the last wait and read told, kept here: large, and made once.
    ScreenAreas damaged;
    ScreenAreas changed;
    ScreenAreas read;
    // Whether the backend has said it lends no memory of its own as a bitmap's rows.
    bool sharesNoRows = false;

    // Why the screen can not be used, in the status and in errno.
    static status_t Unreachable(const BScreen& screen);
    // A capture refused for a new size right after another: EIO, and a line naming it.
    status_t ResizedAgain() const;
    // The first steps of a capture into target: B_BAD_VALUE (EINVAL) without one, Unreachable
    // when the screen can not be used, and otherwise B_OK with the whole pixels of bounds on
    // the screen in area, which is empty (0 x 0) when none are.
    static status_t AreaToCapture(const BScreen& screen, const void* target, const BRect* bounds,
                                  CaptureArea* area);
    // Whether the read's status is the second refusal for a new size in a row: then EIO.
    status_t AfterRead(status_t status);
};

namespace {

bool IsSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0';
}

// The display backend of the main screen, chosen from the environment as clients choose:
// WAYLAND_DISPLAY names a compositor, otherwise X11 (DISPLAY, else ":0"). A compositor without
// screencopy, as GNOME's and KDE's are to ordinary clients, leaves the screen to the X display
// beside it when DISPLAY names one; without one, its refusal stands.
std::unique_ptr<ScreenCapture> OpenCapture() {
    if (IsSet("WAYLAND_DISPLAY")) {
        std::unique_ptr<ScreenCapture> wayland(new (std::nothrow)
                                                   WaylandCapture(std::getenv("WAYLAND_DISPLAY")));
        if (wayland == nullptr || wayland->InitCheck() != B_UNSUPPORTED)
            return wayland;
        if (!IsSet("DISPLAY")) {
            LogFailure("compositor %s offers no screencopy, and no X display is set",
                       std::getenv("WAYLAND_DISPLAY"));
            return wayland;
        }
        // A failure to reach the X display would otherwise leave the operator wondering why
        // the compositor named was not used.
        FailureContext fallback("compositor %s was passed over, offering no screencopy",
                                std::getenv("WAYLAND_DISPLAY"));
        return std::unique_ptr<ScreenCapture>(new (std::nothrow) X11Capture);
    }
    return std::unique_ptr<ScreenCapture>(new (std::nothrow) X11Capture);
}

// The whole pixels of bounds (the whole screen when null) that lie on a screen of the given
// size, as BBitmap counts them: from the ceiling of the low edge to the floor of the high one.
// False when none do, or when bounds is inverted or has an edge that is not a number. Worked
// in double: float edges may be anywhere.
bool AreaOnScreen(const BRect* bounds, int32 width, int32 height, CaptureArea* area) {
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
    if (!(left <= right && top <= bottom))
        return false;
    *area = {int32(left), int32(top), int32(right - left + 1), int32(bottom - top + 1)};
    return true;
}

// The areas of region, each rectangle widened to the whole pixels it touches, on the screen.
void ToAreas(const BRegion& region, int32 width, int32 height, ScreenAreas* areas) {
    areas->Clear();
    constexpr double kFar = double(int64(1) << 40);
    for (int32 i = 0; i < region.CountRects(); i++) {
        const BRect rect = region.RectAt(i);
        if (!rect.IsValid())
            continue;
        const double left = std::clamp(std::floor(double(rect.left)), -kFar, kFar);
        const double top = std::clamp(std::floor(double(rect.top)), -kFar, kFar);
        const double right = std::clamp(std::floor(double(rect.right)), -kFar, kFar);
        const double bottom = std::clamp(std::floor(double(rect.bottom)), -kFar, kFar);
        areas->Add(int64(left), int64(top), int64(right - left) + 1, int64(bottom - top) + 1, width,
                   height);
    }
}

void ToRegion(const ScreenAreas& areas, BRegion* region) {
    region->MakeEmpty();
    for (int32 i = 0; i < areas.Count(); i++) {
        const CaptureArea& area = areas.At(i);
        region->Include(BRect(float(area.x), float(area.y), float(area.x + area.width - 1),
                              float(area.y + area.height - 1)));
    }
}

// The inclusive edge of a side. Screens are far narrower than 2^24 pixels, below which a float
// holds every integer.
float Edge(int32 side) {
    return float(side - 1);
}

}  // namespace

BScreen::BScreen(screen_id id) {
    // The main screen is the one a backend shows; there is no other.
    if (id.id != B_MAIN_SCREEN_ID.id)
        return;
    fBackend.reset(new (std::nothrow) Backend);
    if (fBackend != nullptr)
        fBackend->capture = OpenCapture();
    if (fBackend == nullptr || fBackend->capture == nullptr) {
        errno = ENOMEM;
        LogFailure("no memory for a screen handle");
        return;
    }
    fBackend->connectError = errno;
}

BScreen::~BScreen() {
    // The connection closes with the handle, before the error page describes errno.
    const ErrnoKeeper keep;
    fBackend.reset();
}

bool BScreen::IsValid() const {
    return fBackend != nullptr && fBackend->capture != nullptr &&
           fBackend->capture->InitCheck() == B_OK && fBackend->capture->IsAlive();
}

BRect BScreen::Frame() const {
    if (!IsValid())
        return BRect();
    const ScreenCapture& capture = *fBackend->capture;
    return BRect(0, 0, Edge(capture.Width()), Edge(capture.Height()));
}

status_t BScreen::GetBitmap(BBitmap** screenShot, bool drawCursor, BRect* bounds) {
    PixelFrame pixels;
    // A screen whose size changed under the capture is captured once more at its new size,
    // within the same deadline; a second change in a row fails.
    for (int attempt = 0;; attempt++) {
        CaptureArea area;
        if (status_t status = Backend::AreaToCapture(*this, screenShot, bounds, &area);
            status != B_OK)
            return status;
        if (area.width == 0) {
            errno = EINVAL;
            LogFailure("no part of the screen lies within the bounds asked for");
            return B_BAD_VALUE;
        }
        if (int64(area.width) * area.height * BytesPerPixel(B_RGB32) > BBitmap::kMaxBytes) {
            errno = ENOMEM;
            LogFailure("a capture of %d x %d pixels is over %lld MiB", area.width, area.height,
                       (long long)(BBitmap::kMaxBytes >> 20));
            return B_NO_MEMORY;
        }
        const status_t status = fBackend->capture->Capture(area, drawCursor, &pixels);
        if (status == B_OK)
            break;
        if (status != B_MISMATCHED_VALUES)
            return status;
        if (attempt > 0)
            return fBackend->ResizedAgain();
    }

    const PixelRows rows = pixels;
    std::unique_ptr<BBitmap::Storage> storage(new (std::nothrow)
                                                  BBitmap::Storage(std::move(pixels.memory)));
    BRect frame(0, 0, Edge(rows.width), Edge(rows.height));
    BBitmap* bitmap = storage == nullptr ? nullptr
                                         : new (std::nothrow)
                                               BBitmap(frame, B_RGB32, int32(rows.bytesPerRow),
                                                       std::move(storage), rows.bits);
    if (bitmap == nullptr) {
        errno = ENOMEM;
        LogFailure("no memory for the capture's bitmap");
        return B_NO_MEMORY;
    }
    *screenShot = bitmap;
    return B_OK;
}

status_t BScreen::ReadBitmap(BBitmap* bitmap, bool drawCursor, BRect* bounds) {
    CaptureArea area;
    if (status_t status = Backend::AreaToCapture(*this, bitmap, bounds, &area); status != B_OK)
        return status;
    ScreenCapture& capture = *fBackend->capture;
    if (area.width == 0 || bitmap->ColorSpace() != B_RGB32 || bitmap->Width() != area.width ||
        bitmap->Height() != area.height) {
        errno = EINVAL;
        LogFailure("a bitmap of %d x %d can not take the screen's %d x %d", bitmap->Width(),
                   bitmap->Height(), capture.Width(), capture.Height());
        return B_BAD_VALUE;
    }
    // Where the display reads into memory of its own that can be the bitmap's rows, they become
    // its rows at the first read, and no read copies them again.
    if (!fBackend->sharesNoRows && !bitmap->fStorage->SharesRows()) {
        SharedRows shared;
        const status_t lent = capture.ShareRows(area, &shared);
        fBackend->sharesNoRows = lent == B_UNSUPPORTED;
        if (lent == B_OK && shared.width == area.width && shared.height == area.height &&
            shared.bytesPerRow == bitmap->BytesPerRow())
            bitmap->fBits = bitmap->fStorage->TakeRows(std::move(shared));
    }
    const PixelRows target{static_cast<uint8*>(bitmap->Bits()), bitmap->BytesPerRow(), area.width,
                           area.height};
    return fBackend->AfterRead(capture.CaptureInto(area, drawCursor, target));
}

status_t BScreen::ReadBitmapChanges(BBitmap* bitmap, const BRegion& changed, BRegion* read) {
    CaptureArea area;
    if (status_t status = Backend::AreaToCapture(*this, bitmap, nullptr, &area); status != B_OK)
        return status;
    ScreenCapture& capture = *fBackend->capture;
    if (read == nullptr || area.width == 0 || bitmap->ColorSpace() != B_RGB32 ||
        bitmap->Width() != area.width || bitmap->Height() != area.height) {
        errno = EINVAL;
        LogFailure("a bitmap of %d x %d can not take the screen's %d x %d", bitmap->Width(),
                   bitmap->Height(), capture.Width(), capture.Height());
        return B_BAD_VALUE;
    }
    const PixelRows target{static_cast<uint8*>(bitmap->Bits()), bitmap->BytesPerRow(), area.width,
                           area.height};
    ToAreas(changed, area.width, area.height, &fBackend->changed);
    const status_t status =
        fBackend->AfterRead(capture.CaptureChanges(fBackend->changed, target, &fBackend->read));
    if (status == B_OK)
        ToRegion(fBackend->read, read);
    return status;
}

status_t BScreen::WaitForChange(bigtime_t timeout, uint32* changes, BRegion* damaged) {
    if (changes == nullptr) {
        errno = EINVAL;
        return B_BAD_VALUE;
    }
    if (!IsValid())
        return Backend::Unreachable(*this);
    ScreenAreas& areas = fBackend->damaged;
    areas.Clear();
    const status_t status =
        fBackend->capture->WaitForChange(timeout, changes, damaged != nullptr ? &areas : nullptr);
    if (status == B_OK && damaged != nullptr)
        ToRegion(areas, damaged);
    return status;
}

status_t BScreen::Backend::AfterRead(status_t status) {
    // The caller reads once more into a bitmap of the new size; a second change in a row fails.
    const bool refusedBefore = readRefused;
    readRefused = status == B_MISMATCHED_VALUES;
    if (status == B_MISMATCHED_VALUES && refusedBefore) {
        readRefused = false;
        return ResizedAgain();
    }
    return status;
}

status_t BScreen::Backend::AreaToCapture(const BScreen& screen, const void* target,
                                         const BRect* bounds, CaptureArea* area) {
    if (target == nullptr) {
        errno = EINVAL;
        return B_BAD_VALUE;
    }
    if (!screen.IsValid())
        return Unreachable(screen);
    const ScreenCapture& capture = *screen.fBackend->capture;
    if (!AreaOnScreen(bounds, capture.Width(), capture.Height(), area))
        *area = {0, 0, 0, 0};
    return B_OK;
}

status_t BScreen::Backend::ResizedAgain() const {
    errno = EIO;
    LogFailure("the screen changed its size twice during one capture, now %d x %d",
               capture->Width(), capture->Height());
    return B_IO_ERROR;
}

status_t BScreen::Backend::Unreachable(const BScreen& screen) {
    const Backend* backend = screen.fBackend.get();
    if (backend == nullptr || backend->capture == nullptr) {
        errno = ENOMEM;
        return B_NO_MEMORY;
    }
    // The backend said why when it failed to connect, or when the connection broke.
    if (backend->capture->InitCheck() != B_OK)
        errno = backend->connectError;
    return B_NO_INIT;
}
