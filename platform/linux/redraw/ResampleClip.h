#pragma once

#include <algorithm>

#include <SupportDefs.h>

// The part of one axis of a destination rectangle that falls inside the target.
struct Clip {
    int64 target;  // first target pixel written
    int64 offset;  // its place in the destination rectangle
    int64 count;
};

// The rectangle's axis starts at position and is size long; the target's side is limit.
inline Clip ClipAxis(int64 position, int64 size, int32 limit) {
    if (size <= 0 || limit <= 0)
        return {0, 0, 0};
    // A position near the 64-bit limit plus a size must not overflow.
    __extension__ typedef __int128 int128;
    const int128 end = std::min<int128>(int128(position) + size, limit);
    const int64 begin = std::max<int64>(position, 0);
    if (end <= begin)
        return {0, 0, 0};
    return {begin, begin - position, int64(end) - begin};
}
