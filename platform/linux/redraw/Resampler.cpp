#include "Resampler.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory_resource>
#include <new>
#include <optional>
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
             bool widen, std::pmr::memory_resource* memory)
        : fKernels(kernels),
          fSource(source),
          fColumns(columns),
          fWiden(widen),
          fSlots{std::pmr::vector<int16>(memory), std::pmr::vector<int16>(memory)} {
        for (auto& slot : fSlots) slot.resize(PaddedLanes(columns.taps.size() * 4));
    }

    // The most a cache takes from its memory for a row of `count` target pixels.
    static size_t Bytes(int64 count) {
        return 2 * (PaddedLanes(size_t(count) * 4) * sizeof(int16) + kAlignment);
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
    static constexpr size_t kAlignment = 16;

    bool fWiden;
    std::pmr::vector<int16> fSlots[2];
    int32 fRows[2] = {-1, -1};
    int fNewest = 0;
};

// One target row from its source rows, two at a time; a lone last row pairs with itself
// under the zero weight that pads it.
void BlendRows(const RedrawKernels& kernels, RowCache& cache, const Taps& taps,
               const int16* weights, size_t lanes, std::pmr::vector<int32>& sum, uint8* out) {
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

AxisMap MapColumns(const PixelRows& source, int64 width, const Clip& cx,
                   std::pmr::memory_resource* memory) {
    return MapAxis(source.width, width, cx, !OnlyWidens(source, width), memory);
}

// What one band draws with, all of it made before any thread starts: the band's own map of
// its columns (bands of columns only), its cache of source rows and its sums.
struct Band {
    Band(const RedrawKernels& kernels, const PixelRows& source, const AxisMap& columns, bool widen,
         size_t lanes, bool sums, std::pmr::memory_resource* memory)
        : cache(kernels, source, columns, widen, memory),
          sum(sums ? PaddedLanes(lanes) : 0, memory) {}

    RowCache cache;
    std::pmr::vector<int32> sum;

    // The most a band takes from its memory for `count` target columns.
    static size_t Bytes(int64 count) {
        return RowCache::Bytes(count) + PaddedLanes(size_t(count) * 4) * sizeof(int32) + 16;
    }
};

// Draws visible target rows [first, end) (counted in rows.taps) of the columns cx, which
// band's cache maps.
void ResamplePart(const RedrawKernels& kernels, Band& band, const PixelRows& target, const Clip& cx,
                  const Clip& cy, const AxisMap& rows, size_t first, size_t end) {
    const size_t lanes = size_t(cx.count) * 4;
    const int16* weights = rows.weights.data() + first * size_t(rows.stride);
    uint8* out =
        target.bits + (cy.target + int64(first)) * target.bytesPerRow + cx.target * kPixelBytes;
    for (size_t i = first; i < end; ++i) {
        BlendRows(kernels, band.cache, rows.taps[i], weights, lanes, band.sum, out);
        weights += rows.stride;
        out += target.bytesPerRow;
    }
}

// The target is drawn in bands, each on its own thread: bands of rows where there are rows
// enough, else bands of columns, so wide and low targets split as well. Every target pixel
// reads the same source pixels with the same weights however the target is split, so the
// picture is the same; row bands only resample the source rows at their edges twice. All the
// memory is taken here, before the threads start: std::bad_alloc, with nothing drawn, when
// memory has not enough.
void ResampleSeparable(const PixelRows& source, const PixelRows& target, const Clip& cx,
                       const Clip& cy, int64 width, int64 height, std::pmr::memory_resource* memory,
                       RunPacing* pacing) {
    const RedrawKernels& kernels = ChosenKernels();
    const AxisMap rows = MapAxis(source.height, height, cy, false, memory);
    const size_t rowCount = rows.taps.size();
    const int64 sourceRows =
        int64(rows.taps.back().first) + rows.taps.back().count - rows.taps.front().first;
    const int most = PartsFor(double(sourceRows + cy.count) * double(cx.count), kWorkPerThread);
    const int bands = pacing != nullptr ? pacing->Parts(most) : most;
    // The processor time of every band together, for the pace of the next redraw.
    std::atomic<int64_t> spent{0};
    const auto timed = [&](auto&& draw) {
        const int64_t start = ThreadCpuNs();
        draw();
        spent.fetch_add(ThreadCpuNs() - start, std::memory_order_relaxed);
    };
    const bool widen = OnlyWidens(source, width);
    const bool sums = rows.stride > 2;
    std::optional<Band> work[kMostThreads];
    if (size_t(bands) <= rowCount) {
        // Row bands share one map of the columns.
        const AxisMap columns = MapColumns(source, width, cx, memory);
        for (int band = 0; band < bands; band++)
            work[band].emplace(kernels, source, columns, widen, size_t(cx.count) * 4, sums, memory);
        RunInParallel(bands, [&](int band) {
            timed([&] {
                ResamplePart(kernels, *work[band], target, cx, cy, rows,
                             rowCount * size_t(band) / size_t(bands),
                             rowCount * size_t(band + 1) / size_t(bands));
            });
        });
        if (pacing != nullptr)
            pacing->Took(spent.load());
        return;
    }
    const int columnBands =
        int(std::min<int64>(bands, std::max<int64>(cx.count / kFewestColumns, 1)));
    std::optional<AxisMap> columns[kMostThreads];
    Clip parts[kMostThreads];
    for (int band = 0; band < columnBands; band++) {
        const int64 first = cx.count * band / columnBands;
        const int64 end = cx.count * (band + 1) / columnBands;
        parts[band] = {cx.target + first, cx.offset + first, end - first};
        columns[band].emplace(MapColumns(source, width, parts[band], memory));
        work[band].emplace(kernels, source, *columns[band], widen, size_t(parts[band].count) * 4,
                           sums, memory);
    }
    RunInParallel(columnBands, [&](int band) {
        timed([&] {
            ResamplePart(kernels, *work[band], target, parts[band], cy, rows, 0, rowCount);
        });
    });
    if (pacing != nullptr)
        pacing->Took(spent.load());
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
                  int64 y, int64 width, int64 height, RedrawMemory* memory) {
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
            try {
                if (memory == nullptr) {
                    ResampleSeparable(source, target, cx, cy, width, height,
                                      std::pmr::new_delete_resource(), nullptr);
                } else {
                    std::pmr::monotonic_buffer_resource arena(memory->Data(), memory->Size(),
                                                              std::pmr::null_memory_resource());
                    ResampleSeparable(source, target, cx, cy, width, height, &arena,
                                      &memory->Pacing());
                }
            } catch (const std::bad_alloc&) {
                return false;
            }
            return true;
    }
    return false;
}

// Matching sizes are copied. All else takes the separable loop: exact, measured well ahead of
// pixman's convolution and level with or ahead of its bilinear filter, which also round the
// scale to 16.16 and stop at 32767 (bench/resample_bench times them side by side).
bool Resample(const PixelRows& source, const PixelRows& target, int64 x, int64 y, int64 width,
              int64 height, RedrawMemory* memory) {
    const bool sameSize = width == source.width && height == source.height;
    return ResampleWith(sameSize ? ResampleMethod::kCopy : ResampleMethod::kSeparable, source,
                        target, x, y, width, height, memory);
}

RedrawMemory::RedrawMemory(int64 targetWidth, int64 targetHeight, int64 largestSource)
    : fSize(Bound(targetWidth, targetHeight, largestSource)), fBytes(fSize) {}

size_t RedrawMemory::Bound(int64 width, int64 height, int64 source) {
    // The rows' map; then either row bands, which share one map of the columns and each take
    // a cache of the whole width, or, on targets of fewer rows than bands, bands of columns,
    // each with a map and a cache of its own part.
    const int64 rowBands = std::min<int64>(kMostThreads, height);
    const size_t rowPath = AxisMapBytes(source, width) + size_t(rowBands) * Band::Bytes(width);
    size_t columnPath = 0;
    if (height < kMostThreads)
        columnPath = kMostThreads * (AxisMapBytes(source, 0) + Band::Bytes(kLaneGroup)) +
                     AxisMapBytes(0, width) + Band::Bytes(width);
    return AxisMapBytes(source, height) + std::max(rowPath, columnPath);
}
