#pragma once

#include <string>

#include "Rect.h"
#include "Region.h"

class BBitmap;

// A drawing surface over a part of the bitmap it is attached to.
class BView {
public:
    // A view on a bitmap is never resized and takes no events: the resizing mode and the flags
    // are taken for the API's shape and not kept.
    BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    virtual ~BView();

    BView(const BView&) = delete;
    BView& operator=(const BView&) = delete;

    BRect Frame() const { return fFrame; }
    // The view's own coordinates: the frame moved to 0, 0.
    BRect Bounds() const;
    const char* Name() const { return fName.c_str(); }
    BBitmap* Target() const { return fTarget; }

    // Draws the source rectangle of the bitmap scaled into the destination rectangle (in the
    // view's coordinates), clipped to the view. Area averaging where it shrinks, bilinear
    // where it enlarges, an exact copy where the sizes match. Does nothing when the view is
    // not attached or the color spaces differ.
    void DrawBitmap(const BBitmap* bitmap, BRect source, BRect destination);

    // Draws only within region (in the view's coordinates) from here on, as well as within the
    // view; null draws everywhere again. The region is copied. Each target pixel drawn within
    // it is the one drawing everywhere would give.
    void ConstrainClippingRegion(BRegion* region);

private:
    friend class BBitmap;

    BRect fFrame;
    std::string fName;
    BBitmap* fTarget = nullptr;
    bool fClipped = false;
    BRegion fClipping;
};
