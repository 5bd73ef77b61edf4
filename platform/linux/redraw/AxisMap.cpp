#include "AxisMap.h"

#include <algorithm>

namespace {

// Mapping arithmetic may multiply a 64-bit position by a side and a weight scale.
__extension__ typedef __int128 int128;

// Every source pixel weighs by the part of the target pixel it covers. Lengths are counted
// in units that make a source pixel size long and a target pixel source long, so overlaps
// are exact integers; rounding the running total makes the weights sum to kOne.
void AddAreaTaps(int64 source, int64 size, int64 index, std::pmr::vector<Taps>& taps,
                 std::pmr::vector<int16>& weights) {
    int64 begin = index * source;
    int64 end = begin + source;
    int64 first = begin / size;
    int64 last = (end - 1) / size;
    int64 done = 0;
    int32 count = 0;
    for (int64 s = first; s <= last; ++s) {
        int64 covered = std::min((s + 1) * size, end) - begin;
        int64 total = (covered * kOne + source / 2) / source;
        int16 weight = int16(total - done);
        done = total;
        // A sliver too thin to weigh anything is not read.
        if (weight == 0 && count == 0) {
            ++first;
            continue;
        }
        weights.push_back(weight);
        ++count;
    }
    while (count > 1 && weights.back() == 0) {
        weights.pop_back();
        --count;
    }
    taps.push_back({int32(first), count});
}

// Bilinear between pixel centres: target pixel index sits at source position
// (index + 1/2) * source / size - 1/2, clamped to the outer centres.
void AddLinearTaps(int64 source, int64 size, int64 index, std::pmr::vector<Taps>& taps,
                   std::pmr::vector<int16>& weights) {
    int128 numerator = ((int128(index) * 2 + 1) * source - size) * kOne;
    int128 position = numerator <= 0 ? 0 : (numerator + size) / (int128(2) * size);
    int64 pixel = int64(std::min<int128>(position >> kWeightBits, source - 1));
    int32 fraction = pixel == source - 1 ? 0 : int32(position & (kOne - 1));
    if (fraction == 0) {
        weights.push_back(int16(kOne));
        taps.push_back({int32(pixel), 1});
        return;
    }
    weights.push_back(int16(kOne - fraction));
    weights.push_back(int16(fraction));
    taps.push_back({int32(pixel), 2});
}

// Lays the weights out stride apart. For whole runs each run grows to stride pixels, moved
// left where it would pass the last source pixel, with zero weights on the pixels it gains.
void LayOut(const std::pmr::vector<int16>& packed, int32 source, bool wholeRuns, AxisMap& map) {
    int32 widest = 0;
    for (const Taps& taps : map.taps) widest = std::max(widest, taps.count);
    map.stride = (widest + 1) / 2 * 2;
    map.wholeRuns = wholeRuns && map.stride <= source;
    map.weights.assign(map.taps.size() * size_t(map.stride), 0);
    const int16* from = packed.data();
    int16* to = map.weights.data();
    for (Taps& taps : map.taps) {
        int32 count = taps.count;
        int32 shift = 0;
        if (map.wholeRuns) {
            shift = std::max(0, taps.first + map.stride - source);
            taps = {taps.first - shift, map.stride};
        }
        std::copy(from, from + count, to + shift);
        from += count;
        to += map.stride;
    }
}

}  // namespace

AxisMap MapAxis(int32 source, int64 size, const Clip& clip, bool wholeRuns,
                std::pmr::memory_resource* memory) {
    AxisMap map(memory);
    const bool shrinks = size < source;
    // A target pixel reads at most ceil(source / size) + 1 source pixels where it shrinks, two
    // where it enlarges: reserved once, so nothing grows.
    const int64 widest = shrinks ? (source + size - 1) / size + 1 : 2;
    std::pmr::vector<int16> packed(memory);
    map.taps.reserve(size_t(clip.count));
    packed.reserve(size_t(clip.count) * size_t(widest));
    for (int64 i = clip.offset; i < clip.offset + clip.count; ++i) {
        if (shrinks)
            AddAreaTaps(source, size, i, map.taps, packed);
        else
            AddLinearTaps(source, size, i, map.taps, packed);
    }
    LayOut(packed, source, wholeRuns, map);
    return map;
}

size_t AxisMapBytes(int64 source, int64 count) {
    // count target pixels of an axis at least count long read at most source + 2 count source
    // pixels between them (packed), and take at most source + 3 count weights once laid out
    // stride apart; each of the three blocks may lose a little to alignment.
    constexpr size_t kAlignment = 16;
    return size_t(count) * sizeof(Taps) + size_t(source + 2 * count) * sizeof(int16) +
           size_t(source + 3 * count) * sizeof(int16) + 3 * kAlignment;
}
