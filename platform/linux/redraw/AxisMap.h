#pragma once

#include <memory_resource>
#include <vector>

#include <SupportDefs.h>

#include "ResampleClip.h"

// The weight maps of the separable redraw: for each target pixel of one axis, the run of
// source pixels it reads and how much each weighs.

// Weights are fixed point with this many fraction bits and sum to kOne per target pixel.
constexpr int kWeightBits = 14;
constexpr int32 kOne = 1 << kWeightBits;
// Rows between the passes hold 7 fraction bits: 255 << 7 still fits a signed 16-bit lane,
// which pairs of rows and weights need for one multiply-add.
constexpr int kRowBits = 7;
constexpr int kRowShift = kWeightBits - kRowBits;
constexpr int kFinalShift = kWeightBits + kRowBits;

// The run of source pixels one target pixel reads.
struct Taps {
    int32 first;
    int32 count;
};

// How one axis of the target reads the source: taps in target order, and their weights,
// which sum to kOne per target pixel. Every target pixel has stride weights, padded with
// zeros to an even count, so they go two at a time. In a map of whole runs every target
// pixel reads exactly stride source pixels, so the pass across loops a fixed count and
// checks none.
// Its memory comes from the resource it is made with.
struct AxisMap {
    explicit AxisMap(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : taps(memory), weights(memory) {}

    std::pmr::vector<Taps> taps;
    std::pmr::vector<int16> weights;
    int32 stride = 0;
    bool wholeRuns = false;
};

// The map of the target pixels clip selects, of an axis size long drawn from source pixels:
// area averaging where it shrinks (every source pixel weighs by how much of it a target pixel
// covers), bilinear between pixel centres where it enlarges. Its memory, and the little it
// needs meanwhile, comes from memory, at most AxisMapBytes; std::bad_alloc when memory has no
// more.
AxisMap MapAxis(int32 source, int64 size, const Clip& clip, bool wholeRuns,
                std::pmr::memory_resource* memory = std::pmr::get_default_resource());

// The most MapAxis takes from its memory for `count` target pixels from up to `source`
// source pixels, however long the axis.
size_t AxisMapBytes(int64 source, int64 count);

// Two adjacent weights as one 32-bit word, the first in the low half.
inline uint32 WeightPair(const int16* weights) {
    return uint16(weights[0]) | uint32(uint16(weights[1])) << 16;
}
