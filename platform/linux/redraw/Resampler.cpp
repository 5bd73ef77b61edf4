#include "Resampler.h"

#include <algorithm>
#include <vector>

#include "AxisMap.h"
#include "Kernels.h"
#include "ParallelRun.h"
#include "ResampleClip.h"
#include "ResampleMethods.h"

namespace {

constexpr int64 kPixelBytes = 4;

// Source rows resampled across, kept while the next target rows still read them: a target
// row reads its source rows two at a time, and adjacent target rows share at most their
// boundary rows.
class RowCache {
public:
    RowCache(const RedrawKernels& kernels, const PixelRows& source, const AxisMap& columns,
             bool widen)
        : fKernels(kernels), fSource(source), fColumns(columns), fWiden(widen) {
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
            fKernels.widenRow(row + fColumns.taps.front().first * kPixelBytes,
                              fColumns.taps.size() * 4, fSlots[slot].data());
        else
            fKernels.resampleRow(row, fColumns, fSlots[slot].data());
        fRows[slot] = y;
    }

    const RedrawKernels& fKernels;
    const PixelRows& fSource;
    const AxisMap& fColumns;
    bool fWiden;
    std::vector<int16> fSlots[2];
    int32 fRows[2] = {-1, -1};
    int fNewest = 0;
};

// One target row from its source rows, two at a time; a lone last row pairs with itself
// under the zero weight that pads it.
void BlendRows(const RedrawKernels& kernels, RowCache& cache, const Taps& taps,
               const int16* weights, size_t lanes, std::vector<int32>& sum, uint8* out) {
    auto pair = [&](int32 k, const int16** a, const int16** b) {
        *a = cache.Row(taps.first + k);
        *b = k + 1 < taps.count ? cache.Row(taps.first + k + 1) : *a;
    };
    const int16 *a, *b;
    if (taps.count <= 2) {
        pair(0, &a, &b);
        kernels.blendPair(a, b, WeightPair(weights), lanes, out);
        return;
    }
    std::fill(sum.begin(), sum.end(), 0);
    for (int32 k = 0; k < taps.count; k += 2) {
        pair(k, &a, &b);
        kernels.accumulatePair(a, b, WeightPair(weights + k), lanes, sum.data());
    }
    kernels.finishSum(sum.data(), lanes, out);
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
    const RedrawKernels& kernels = ChosenKernels();
    RowCache cache(kernels, source, columns, OnlyWidens(source, width));
    const size_t lanes = size_t(cx.count) * 4;
    std::vector<int32> sum(rows.stride > 2 ? PaddedLanes(lanes) : 0);
    const int16* weights = rows.weights.data() + first * size_t(rows.stride);
    uint8* out =
        target.bits + (cy.target + int64(first)) * target.bytesPerRow + cx.target * kPixelBytes;
    for (size_t i = first; i < end; ++i) {
        BlendRows(kernels, cache, rows.taps[i], weights, lanes, sum, out);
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

// Row by row in the kernels' copy: the C library's memcpy of rows this long is several times
// slower between some placements of two bitmaps (measured: 3.2 ms against 0.33 ms for
// 1920 x 1080).
void CopyRows(const PixelRows& source, const PixelRows& target, const Clip& cx, const Clip& cy) {
    const RedrawKernels& kernels = ChosenKernels();
    const uint8* in = source.bits + cy.offset * source.bytesPerRow + cx.offset * kPixelBytes;
    uint8* out = target.bits + cy.target * target.bytesPerRow + cx.target * kPixelBytes;
    for (int64 row = 0; row < cy.count; ++row) {
        kernels.copyRow(in, out, size_t(cx.count * kPixelBytes));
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
