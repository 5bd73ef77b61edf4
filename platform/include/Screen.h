#pragma once

#include <memory>

#include "GraphicsDefs.h"
#include "Rect.h"

class BBitmap;

// A handle on a screen: what the display shows, read on demand.
class BScreen {
public:
    explicit BScreen(screen_id id = B_MAIN_SCREEN_ID);
    ~BScreen();

    BScreen(const BScreen&) = delete;
    BScreen& operator=(const BScreen&) = delete;

    bool IsValid() const;
    // The whole screen, or an invalid rectangle when it can not be reached.
    BRect Frame() const;

    // Stores in *screenShot a new B_RGB32 bitmap of what the screen shows within bounds (the
    // whole screen when bounds is null), with the mouse cursor drawn in when drawCursor is
    // true. On failure *screenShot is left as it was and the status is not B_OK.
    status_t GetBitmap(BBitmap** screenShot, bool drawCursor = true, BRect* bounds = nullptr);

    struct Backend;

private:
    std::unique_ptr<Backend> fBackend;
};
