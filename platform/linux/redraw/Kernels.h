#pragma once

#include <cstddef>

#include <SupportDefs.h>

#include "AxisMap.h"

// The inner loops of the redraw, one set in plain C++ and one in SSE2, behind one face. Rows
// between the passes are lanes of int16, one per byte of the visible target row, with kRowBits
// fraction bits.
struct RedrawKernels {
    // One source row resampled across by the column map, four lanes a target pixel.
    void (*resampleRow)(const uint8* source, const AxisMap& columns, int16* out);
    // One source row at its own width, only widened to lanes.
    void (*widenRow)(const uint8* source, size_t lanes, int16* out);
    // out = a * low half of weights + b * high half, rounded to bytes.
    void (*blendPair)(const int16* a, const int16* b, uint32 weights, size_t lanes, uint8* out);
    // sum += a * low half of weights + b * high half.
    void (*accumulatePair)(const int16* a, const int16* b, uint32 weights, size_t lanes,
                           int32* sum);
    // The sums rounded to bytes.
    void (*finishSum)(const int32* sum, size_t lanes, uint8* out);
    // A row of pixels copied.
    void (*copyRow)(const uint8* in, uint8* out, size_t bytes);
};

// Lanes go in groups of 8. Rows between the passes, and sums, are padded to whole groups, so a
// kernel may read a group past the last lane; it writes only the lanes that exist.
constexpr size_t kLaneGroup = 8;

inline size_t PaddedLanes(size_t lanes) {
    return (lanes + kLaneGroup - 1) / kLaneGroup * kLaneGroup;
}

// The plain kernels, for every processor.
extern const RedrawKernels kPlainKernels;

// The SSE2 kernels, which give the same bytes as the plain ones; null where the compiler
// targets no SSE2.
const RedrawKernels* Sse2Kernels();

// The kernels the redraw uses: SSE2 where there is SSE2, unless the build forces the plain ones
// (GLIMMERPANE_PLAIN_KERNELS).
const RedrawKernels& ChosenKernels();
