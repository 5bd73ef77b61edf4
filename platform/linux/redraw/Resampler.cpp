#include "Resampler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ParallelRun.h"
#include "ResampleClip.h"
#include "ResampleMethods.h"

namespace {

// Mapping arithmetic may multiply a 64-bit position by a side and a weight scale.
__extension__ typedef __int128 int128;

constexpr int64 kPixelBytes = 4;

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
struct AxisMap {
    std::vector<Taps> taps;
    std::vector<int16> weights;
    int32 stride = 0;
    bool wholeRuns = false;
};

// Every source pixel weighs by the part of the target pixel it covers. Lengths are counted
// in units that make a source pixel size long and a target pixel source long, so overlaps
// are exact integers; rounding the running total makes the weights sum to kOne.
void AddAreaTaps(int64 source, int64 size, int64 index, std::vector<Taps>& taps,
                 std::vector<int16>& weights) {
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
void AddLinearTaps(int64 source, int64 size, int64 index, std::vector<Taps>& taps,
                   std::vector<int16>& weights) {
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
void LayOut(const std::vector<int16>& packed, int32 source, bool wholeRuns, AxisMap& map) {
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

AxisMap MapAxis(int32 source, int64 size, const Clip& clip, bool wholeRuns) {
    AxisMap map;
    std::vector<int16> packed;
    map.taps.reserve(size_t(clip.count));
    packed.reserve(size_t(clip.count) * 2);
    bool shrinks = size < source;
    for (int64 i = clip.offset; i < clip.offset + clip.count; ++i) {
        if (shrinks)
            AddAreaTaps(source, size, i, map.taps, packed);
        else
            AddLinearTaps(source, size, i, map.taps, packed);
    }
    LayOut(packed, source, wholeRuns, map);
    return map;
}

// Two adjacent weights as one 32-bit word, the first in the low half.
inline uint32 WeightPair(const int16* weights) {
    return uint16(weights[0]) | uint32(uint16(weights[1])) << 16;
}

// The kernels of the pass down work on lanes, one per byte of the visible target row. Rows
// between the passes are padded to whole groups of 8 lanes, so a kernel may read a group
// past the last lane; it writes only the lanes that exist.
constexpr size_t kGroup = 8;

size_t PaddedLanes(size_t lanes) {
    return (lanes + kGroup - 1) / kGroup * kGroup;
}

#if defined(__SSE2__)

inline __m128i LoadPixel(const uint8* pixel) {
    int32 word;
    std::memcpy(&word, pixel, sizeof word);
    return _mm_cvtsi32_si128(word);
}

inline __m128i LoadGroup(const int16* lanes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
}

// Stores the low bytes of eight lanes, or of four when only four remain.
inline void StoreBytes(uint8* out, __m128i bytes, size_t remaining) {
    if (remaining >= kGroup) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        return;
    }
    int32 word = _mm_cvtsi128_si32(bytes);
    std::memcpy(out, &word, sizeof word);
}

inline __m128i Round(__m128i sum, int shift) {
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (shift - 1))), shift);
}

// One pixel's channels and the next one's, interleaved, take two weights per multiply-add.
template <int32 kPairs>
void ResampleRunsIn(const uint8* source, const AxisMap& columns, int32 pairs, int16* out) {
    const __m128i zero = _mm_setzero_si128();
    const int16* weight = columns.weights.data();
    if (kPairs != 0)
        pairs = kPairs;
    for (const Taps& taps : columns.taps) {
        const uint8* pixel = source + taps.first * kPixelBytes;
        __m128i sum = zero;
        for (int32 k = 0; k < 2 * pairs; k += 2) {
            __m128i a = LoadPixel(pixel + k * kPixelBytes);
            __m128i b = LoadPixel(pixel + (k + 1) * kPixelBytes);
            __m128i pair = _mm_unpacklo_epi8(_mm_unpacklo_epi8(a, b), zero);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(pair, _mm_set1_epi32(WeightPair(weight + k))));
        }
        __m128i rounded = Round(sum, kRowShift);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(rounded, rounded));
        weight += columns.stride;
        out += 4;
    }
}

// Enlarging reads one pair a pixel, shrinking by up to three two pairs: fixed counts let
// the compiler unroll the loop.
void ResampleRuns(const uint8* source, const AxisMap& columns, int16* out) {
    int32 pairs = columns.stride / 2;
    if (pairs == 1)
        ResampleRunsIn<1>(source, columns, pairs, out);
    else if (pairs == 2)
        ResampleRunsIn<2>(source, columns, pairs, out);
    else
        ResampleRunsIn<0>(source, columns, pairs, out);
}

void WidenRow(const uint8* source, size_t lanes, int16* out) {
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= lanes; i += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        __m128i low = _mm_slli_epi16(_mm_unpacklo_epi8(bytes, zero), kRowBits);
        __m128i high = _mm_slli_epi16(_mm_unpackhi_epi8(bytes, zero), kRowBits);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), high);
    }
    for (; i < lanes; ++i) out[i] = int16(source[i] << kRowBits);
}

// Two rows, interleaved lane by lane, take their two weights in one multiply-add.
inline void MultiplyPair(const int16* a, const int16* b, __m128i weights, size_t i, __m128i* low,
                         __m128i* high) {
    __m128i ra = LoadGroup(a + i);
    __m128i rb = LoadGroup(b + i);
    *low = _mm_madd_epi16(_mm_unpacklo_epi16(ra, rb), weights);
    *high = _mm_madd_epi16(_mm_unpackhi_epi16(ra, rb), weights);
}

inline __m128i Narrow(__m128i low, __m128i high) {
    __m128i halves = _mm_packs_epi32(Round(low, kFinalShift), Round(high, kFinalShift));
    return _mm_packus_epi16(halves, halves);
}

void BlendPair(const int16* a, const int16* b, uint32 weights, size_t lanes, uint8* out) {
    const __m128i w = _mm_set1_epi32(int32(weights));
    for (size_t i = 0; i < lanes; i += kGroup) {
        __m128i low, high;
        MultiplyPair(a, b, w, i, &low, &high);
        StoreBytes(out + i, Narrow(low, high), lanes - i);
    }
}

void AccumulatePair(const int16* a, const int16* b, uint32 weights, size_t lanes, int32* sum) {
    const __m128i w = _mm_set1_epi32(int32(weights));
    for (size_t i = 0; i < lanes; i += kGroup) {
        __m128i low, high;
        MultiplyPair(a, b, w, i, &low, &high);
        __m128i* to = reinterpret_cast<__m128i*>(sum + i);
        _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to), low));
        _mm_storeu_si128(to + 1, _mm_add_epi32(_mm_loadu_si128(to + 1), high));
    }
}

void FinishSum(const int32* sum, size_t lanes, uint8* out) {
    for (size_t i = 0; i < lanes; i += kGroup) {
        const __m128i* from = reinterpret_cast<const __m128i*>(sum + i);
        StoreBytes(out + i, Narrow(_mm_loadu_si128(from), _mm_loadu_si128(from + 1)), lanes - i);
    }
}

#else

void WidenRow(const uint8* source, size_t lanes, int16* out) {
    for (size_t i = 0; i < lanes; ++i) out[i] = int16(source[i] << kRowBits);
}

inline uint8 Narrow(int32 sum) {
    return uint8((sum + (1 << (kFinalShift - 1))) >> kFinalShift);
}

void BlendPair(const int16* a, const int16* b, uint32 weights, size_t lanes, uint8* out) {
    int32 wa = int16(weights & 0xffff);
    int32 wb = int16(weights >> 16);
    for (size_t i = 0; i < lanes; ++i) out[i] = Narrow(a[i] * wa + b[i] * wb);
}

void AccumulatePair(const int16* a, const int16* b, uint32 weights, size_t lanes, int32* sum) {
    int32 wa = int16(weights & 0xffff);
    int32 wb = int16(weights >> 16);
    for (size_t i = 0; i < lanes; ++i) sum[i] += a[i] * wa + b[i] * wb;
}

void FinishSum(const int32* sum, size_t lanes, uint8* out) {
    for (size_t i = 0; i < lanes; ++i) out[i] = Narrow(sum[i]);
}

#endif

// Reads each target pixel's own count of source pixels: where runs can not be whole, the
// source being narrower than a run, and where there is no SSE2.
void ResampleCounted(const uint8* source, const AxisMap& columns, int16* out) {
    const int16* weight = columns.weights.data();
    for (const Taps& taps : columns.taps) {
        const uint8* pixel = source + taps.first * kPixelBytes;
        int32 sum[4] = {0, 0, 0, 0};
        for (int32 k = 0; k < taps.count; ++k, pixel += kPixelBytes)
            for (int c = 0; c < 4; ++c) sum[c] += weight[k] * pixel[c];
        for (int c = 0; c < 4; ++c) out[c] = int16((sum[c] + (1 << (kRowShift - 1))) >> kRowShift);
        weight += columns.stride;
        out += 4;
    }
}

void ResampleRow(const uint8* source, const AxisMap& columns, int16* out) {
#if defined(__SSE2__)
    if (columns.wholeRuns) {
        ResampleRuns(source, columns, out);
        return;
    }
#endif
    ResampleCounted(source, columns, out);
}

// Source rows resampled across, kept while the next target rows still read them: a target
// row reads its source rows two at a time, and adjacent target rows share at most their
// boundary rows.
class RowCache {
public:
    RowCache(const PixelRows& source, const AxisMap& columns, bool widen)
        : fSource(source), fColumns(columns), fWiden(widen) {
        for (auto& slot : fSlots) slot.resize(PaddedLanes(columns.taps.size() * 4));
    }

    const int16* Row(int32 y) {
        if (fRows[fNewest] != y) {
            int older = 1 - fNewest;
            if (fRows[older] != y)
                Fill(older, y);
            fNewest = older;
        }
        return fSlots[fNewest].data();
    }

private:
    void Fill(int slot, int32 y) {
        const uint8* row = fSource.bits + y * fSource.bytesPerRow;
        if (fWiden)
            WidenRow(row + fColumns.taps.front().first * kPixelBytes, fColumns.taps.size() * 4,
                     fSlots[slot].data());
        else
            ResampleRow(row, fColumns, fSlots[slot].data());
        fRows[slot] = y;
    }

    const PixelRows& fSource;
    const AxisMap& fColumns;
    bool fWiden;
    std::vector<int16> fSlots[2];
    int32 fRows[2] = {-1, -1};
    int fNewest = 0;
};

// One target row from its source rows, two at a time; a lone last row pairs with itself
// under the zero weight that pads it.
void BlendRows(RowCache& cache, const Taps& taps, const int16* weights, size_t lanes,
               std::vector<int32>& sum, uint8* out) {
    auto pair = [&](int32 k, const int16** a, const int16** b) {
        *a = cache.Row(taps.first + k);
        *b = k + 1 < taps.count ? cache.Row(taps.first + k + 1) : *a;
    };
    const int16 *a, *b;
    if (taps.count <= 2) {
        pair(0, &a, &b);
        BlendPair(a, b, WeightPair(weights), lanes, out);
        return;
    }
    std::fill(sum.begin(), sum.end(), 0);
    for (int32 k = 0; k < taps.count; k += 2) {
        pair(k, &a, &b);
        AccumulatePair(a, b, WeightPair(weights + k), lanes, sum.data());
    }
    FinishSum(sum.data(), lanes, out);
}

// Work, counted in target lanes of either pass, that is worth a thread of its own: about a
// third of a millisecond here.
constexpr double kWorkPerThread = 1 << 17;
// Narrowest band of target columns worth its own thread.
constexpr int64 kFewestColumns = 16;

// A row at its own width is only widened, from the first visible column on.
bool OnlyWidens(const PixelRows& source, int64 width) {
    return width == source.width;
}

AxisMap MapColumns(const PixelRows& source, int64 width, const Clip& cx) {
    return MapAxis(source.width, width, cx, !OnlyWidens(source, width));
}

// Draws visible target rows [first, end) (counted in rows.taps) of the columns cx, which
// `columns` maps, with a cache of source rows of its own.
void ResamplePart(const PixelRows& source, const PixelRows& target, const Clip& cx, const Clip& cy,
                  const AxisMap& columns, const AxisMap& rows, size_t first, size_t end,
                  int64 width) {
    RowCache cache(source, columns, OnlyWidens(source, width));
    const size_t lanes = size_t(cx.count) * 4;
    std::vector<int32> sum(rows.stride > 2 ? PaddedLanes(lanes) : 0);
    const int16* weights = rows.weights.data() + first * size_t(rows.stride);
    uint8* out =
        target.bits + (cy.target + int64(first)) * target.bytesPerRow + cx.target * kPixelBytes;
    for (size_t i = first; i < end; ++i) {
        BlendRows(cache, rows.taps[i], weights, lanes, sum, out);
        weights += rows.stride;
        out += target.bytesPerRow;
    }
}

// The target is drawn in bands, each on its own thread: bands of rows where there are rows
// enough, else bands of columns, so wide and low targets split as well. Every target pixel
// reads the same source pixels with the same weights however the target is split, so the
// picture is the same; row bands only resample the source rows at their edges twice.
void ResampleSeparable(const PixelRows& source, const PixelRows& target, const Clip& cx,
                       const Clip& cy, int64 width, int64 height) {
    const AxisMap rows = MapAxis(source.height, height, cy, false);
    const size_t rowCount = rows.taps.size();
    const int64 sourceRows =
        int64(rows.taps.back().first) + rows.taps.back().count - rows.taps.front().first;
    const int bands = PartsFor(double(sourceRows + cy.count) * double(cx.count), kWorkPerThread);
    if (size_t(bands) <= rowCount) {
        // Row bands share one map of the columns.
        const AxisMap columns = MapColumns(source, width, cx);
        RunInParallel(bands, [&](int band) {
            ResamplePart(source, target, cx, cy, columns, rows,
                         rowCount * size_t(band) / size_t(bands),
                         rowCount * size_t(band + 1) / size_t(bands), width);
        });
        return;
    }
    const int columnBands =
        int(std::min<int64>(bands, std::max<int64>(cx.count / kFewestColumns, 1)));
    RunInParallel(columnBands, [&](int band) {
        const int64 first = cx.count * band / columnBands;
        const int64 end = cx.count * (band + 1) / columnBands;
        const Clip part = {cx.target + first, cx.offset + first, end - first};
        ResamplePart(source, target, part, cy, MapColumns(source, width, part), rows, 0, rowCount,
                     width);
    });
}

// One row in 16-byte moves. The C library's memcpy of rows this long is several times slower
// between some placements of two bitmaps (measured: 3.2 ms against 0.33 ms for 1920 x 1080).
void CopyRow(const uint8* in, uint8* out, size_t bytes) {
#if defined(__SSE2__)
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 48), d);
    }
    for (; i + 16 <= bytes; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    std::memcpy(out + i, in + i, bytes - i);
#else
    std::memcpy(out, in, bytes);
#endif
}

void CopyRows(const PixelRows& source, const PixelRows& target, const Clip& cx, const Clip& cy) {
    const uint8* in = source.bits + cy.offset * source.bytesPerRow + cx.offset * kPixelBytes;
    uint8* out = target.bits + cy.target * target.bytesPerRow + cx.target * kPixelBytes;
    for (int64 row = 0; row < cy.count; ++row) {
        CopyRow(in, out, size_t(cx.count * kPixelBytes));
        in += source.bytesPerRow;
        out += target.bytesPerRow;
    }
}

}  // namespace

bool ResampleWith(ResampleMethod method, const PixelRows& source, const PixelRows& target, int64 x,
                  int64 y, int64 width, int64 height) {
    bool sameSize = width == source.width && height == source.height;
    if (method == ResampleMethod::kCopy && !sameSize)
        return false;
    if (source.bits == nullptr || source.width <= 0 || source.height <= 0 || target.bits == nullptr)
        return true;
    Clip cx = ClipAxis(x, width, target.width);
    Clip cy = ClipAxis(y, height, target.height);
    if (cx.count == 0 || cy.count == 0)
        return true;

    switch (method) {
        case ResampleMethod::kCopy:
            CopyRows(source, target, cx, cy);
            return true;
        case ResampleMethod::kSeparable:
            ResampleSeparable(source, target, cx, cy, width, height);
            return true;
    }
    return false;
}

// Matching sizes are copied. All else takes the separable loop: exact, measured well ahead of
// pixman's convolution and level with or ahead of its bilinear filter, which also round the
// scale to 16.16 and stop at 32767 (bench/resample_bench times them side by side).
void Resample(const PixelRows& source, const PixelRows& target, int64 x, int64 y, int64 width,
              int64 height) {
    const bool sameSize = width == source.width && height == source.height;
    ResampleWith(sameSize ? ResampleMethod::kCopy : ResampleMethod::kSeparable, source, target, x,
                 y, width, height);
}
