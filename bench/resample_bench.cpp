#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "PixmanResample.h"
#include "ResampleMethods.h"

namespace {

struct FreeBytes {
    void operator()(uint8* bytes) const { std::free(bytes); }
};

// Allocated as bitmaps are, with calloc, so copies meet the placements a process meets:
// memcpy between some of them is several times slower than between others.
struct Frame {
    size_t size;
    std::unique_ptr<uint8, FreeBytes> bytes;
    PixelRows rows;

    Frame(int32 width, int32 height)
        : size(size_t(width) * size_t(height) * 4),
          bytes(static_cast<uint8*>(std::calloc(size, 1))),
          rows{bytes.get(), int64(width) * 4, width, height} {
        if (!bytes)
            throw std::bad_alloc();
    }
};

// Screen-like content: flat areas crossed by one-pixel strokes, so both smooth and sharp
// detail are resampled.
Frame Screen(int32 width, int32 height) {
    Frame frame(width, height);
    uint32 state = 12345;
    for (int32 y = 0; y < height; ++y) {
        uint8* row = frame.rows.bits + y * frame.rows.bytesPerRow;
        for (int32 x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            bool stroke = (x % 7 == 3) || (y % 11 == 5) || (state >> 28) == 0;
            for (int c = 0; c < 4; ++c)
                row[x * 4 + c] = stroke ? uint8(state >> (8 * c)) : uint8(40 * c + y / 8);
        }
    }
    return frame;
}

int MaxDifference(const Frame& a, const Frame& b) {
    int most = 0;
    for (size_t i = 0; i < a.size; ++i)
        most = std::max(most, std::abs(int(a.rows.bits[i]) - int(b.rows.bits[i])));
    return most;
}

// Draws source whole into target whole; false when the method does not serve.
using Draw = bool (*)(const PixelRows& source, const PixelRows& target);

template <ResampleMethod method>
bool With(const PixelRows& source, const PixelRows& target) {
    return ResampleWith(method, source, target, 0, 0, target.width, target.height);
}

template <PixmanMethod method>
bool WithPixman(const PixelRows& source, const PixelRows& target) {
    return ResampleWithPixman(method, source, target, 0, 0, target.width, target.height);
}

// The C library's memcpy row by row, which the copy above replaced.
bool CopyWithMemcpy(const PixelRows& source, const PixelRows& target) {
    if (source.width != target.width || source.height != target.height)
        return false;
    for (int32 y = 0; y < source.height; ++y)
        std::memcpy(target.bits + y * target.bytesPerRow, source.bits + y * source.bytesPerRow,
                    size_t(source.width) * 4);
    return true;
}

bool Chosen(const PixelRows& source, const PixelRows& target) {
    Resample(source, target, 0, 0, target.width, target.height);
    return true;
}

// Arguments: source width and height, target width and height.
void Run(benchmark::State& state, Draw draw) {
    Frame source = Screen(int32(state.range(0)), int32(state.range(1)));
    int32 width = int32(state.range(2));
    int32 height = int32(state.range(3));
    Frame target(width, height);
    if (!draw(source.rows, target.rows)) {
        state.SkipWithError("method does not serve these sizes");
        return;
    }
    for (auto _ : state) {
        draw(source.rows, target.rows);
        benchmark::DoNotOptimize(target.rows.bits);
        benchmark::ClobberMemory();
    }

    // How far the method strays from the separable loop, the reference for area averaging
    // and bilinear alike.
    Frame reference(width, height);
    With<ResampleMethod::kSeparable>(source.rows, reference.rows);
    state.counters["max_diff"] = MaxDifference(target, reference);
    state.counters["pixels"] =
        benchmark::Counter(double(width) * height, benchmark::Counter::kIsIterationInvariantRate,
                           benchmark::Counter::kIs1000);
}

// With repetitions, the least time shows the code best on a machine that is busy with
// other work.
void Common(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"sw", "sh", "tw", "th"});
    bench->Unit(benchmark::kMillisecond);
    bench->ComputeStatistics("min", [](const std::vector<double>& times) {
        return *std::min_element(times.begin(), times.end());
    });
}

void Cases(benchmark::internal::Benchmark* bench) {
    Common(bench);
    bench->Args({1920, 1080, 640, 480});
    bench->Args({1920, 1080, 1280, 960});
    bench->Args({1920, 1080, 1920, 1080});
    bench->Args({640, 480, 1920, 1080});
    bench->Args({1920, 1080, 200, 1400});
}

void SameSize(benchmark::internal::Benchmark* bench) {
    Common(bench);
    bench->Args({1920, 1080, 1920, 1080});
}

}  // namespace

BENCHMARK_CAPTURE(Run, Separable, With<ResampleMethod::kSeparable>)->Apply(Cases);
BENCHMARK_CAPTURE(Run, PixmanConvolution, WithPixman<PixmanMethod::kConvolution>)->Apply(Cases);
BENCHMARK_CAPTURE(Run, PixmanBilinear, WithPixman<PixmanMethod::kBilinear>)->Apply(Cases);
BENCHMARK_CAPTURE(Run, Copy, With<ResampleMethod::kCopy>)->Apply(SameSize);
BENCHMARK_CAPTURE(Run, Memcpy, CopyWithMemcpy)->Apply(SameSize);
BENCHMARK_CAPTURE(Run, PixmanCopy, WithPixman<PixmanMethod::kCopy>)->Apply(SameSize);
BENCHMARK_CAPTURE(Run, Resample, Chosen)->Apply(Cases);

BENCHMARK_MAIN();
