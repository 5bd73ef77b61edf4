#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "GraphicsDefs.h"
#include "Rect.h"

class BView;

// A rectangle of pixels in memory that views can draw into.
class BBitmap {
public:
    // Largest side, in pixels, that a bitmap can have: the largest the JPEG format holds.
    static constexpr int64 kMaxSide = 65500;
    // Largest pixel buffer, in bytes, that a bitmap can have.
    static constexpr int64 kMaxBytes = int64(256) << 20;

    // Makes a bitmap of the given bounds, zero-filled. Gives null, without allocating, when
    // the bounds are empty or inverted, a side exceeds kMaxSide or the pixels exceed
    // kMaxBytes (errno EINVAL); and null when memory runs out, or a large bitmap finds no room
    // within the memory all of this user's runs may hold at once (ENOMEM). A bitmap that accepts
    // views takes here what they will draw with, so drawing never runs out of memory. Every
    // bitmap is one block of memory: that flag is kept for the API's shape.
    static BBitmap* Create(BRect bounds, color_space space, bool acceptsViews = false,
                           bool needsContiguous = false) noexcept;
    ~BBitmap();

    BBitmap(const BBitmap&) = delete;
    BBitmap& operator=(const BBitmap&) = delete;

    BRect Bounds() const { return fBounds; }
    color_space ColorSpace() const { return fColorSpace; }
    void* Bits() const { return fBits; }
    int32 BytesPerRow() const { return fBytesPerRow; }
    int64 BitsLength() const;
    int32 Width() const;
    int32 Height() const;

    bool Lock();
    void Unlock();

    // Attaches the view, which then draws into this bitmap; the bitmap owns it from here on.
    // Never throws.
    void AddChild(BView* view);
    int32 CountChildren() const { return int32(fChildren.size()); }

private:
    friend class BScreen;
    friend class BView;

    // The memory the pixels lie in, as the platform makes it.
    class Storage;

    // Takes ownership of storage, whose pixels start at bits.
    BBitmap(BRect bounds, color_space space, int32 bytesPerRow, std::unique_ptr<Storage> storage,
            uint8* bits);

    BRect fBounds;
    color_space fColorSpace;
    int32 fBytesPerRow;
    std::unique_ptr<Storage> fStorage;
    uint8* fBits;
    std::vector<std::unique_ptr<BView>> fChildren;
    std::mutex fLock;
};
