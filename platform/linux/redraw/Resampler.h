#pragma once

#include <cstddef>

#include <SupportDefs.h>

#include "MappedBytes.h"
#include "ParallelRun.h"
#include "PixelRows.h"

// The working memory of redraws into one target (weight maps, rows between the passes, sums),
// taken once, where its owner can still fail, so that a redraw never runs out of memory on a
// thread: enough for any redraw into a target of the size given from a source whose sides are
// at most largestSource. Only the pages a redraw writes become resident. Redraws repeated into
// the target (a stream's frames) take the threads their pace needs (RunPacing), not all.
class RedrawMemory {
public:
    RedrawMemory(int64 targetWidth, int64 targetHeight, int64 largestSource);

    bool IsValid() const { return fBytes.Data() != nullptr; }
    unsigned char* Data() const { return fBytes.Data(); }
    size_t Size() const { return fSize; }
    RunPacing& Pacing() { return fPacing; }

    // What it takes, in bytes.
    static size_t Bound(int64 targetWidth, int64 targetHeight, int64 largestSource);

private:
    size_t fSize;
    MappedBytes fBytes;
    RunPacing fPacing;
};

// Draws the whole of source, scaled, into the destination rectangle whose top-left corner is
// (x, y) of target and whose size is width x height; only the part that falls inside target is
// written. Each axis is resampled on its own: area averaging where it shrinks (every source
// pixel weighs by how much of it a target pixel covers), bilinear between pixel centres where
// it enlarges, and an exact copy where the sizes match. Its working memory comes from memory,
// made for the target, or else from the heap; false, with nothing drawn, when there is not
// enough. It throws nothing.
bool Resample(const PixelRows& source, const PixelRows& target, int64 x, int64 y, int64 width,
              int64 height, RedrawMemory* memory = nullptr);
