#pragma once

#include <cstddef>
#include <new>
#include <string>

#include "Rect.h"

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

    // A seam: the view's own allocation, so that a platform can refuse it on demand (the
    // scripted one for the failure tests does). The nothrow form gives null when memory runs
    // out.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* pointer) noexcept;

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

private:
    friend class BBitmap;

    BRect fFrame;
    std::string fName;
    BBitmap* fTarget = nullptr;
};
