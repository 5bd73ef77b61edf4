// The stages of one snapshot inside one process, on the display in DISPLAY: capture, cursor,
// redraw at several sizes, encode, and all of them together, so that each stage's share shows;
// and the stream's two ways of reading the screen frame after frame into the same memory.
// Beside the capture and the encoder as the program does them, the plain ways (one GetImage
// whose reply is the frame; the encoder on one thread; TurboJPEG allocating its own output) are
// timed for comparison.
//
// A process takes one snapshot and ends, so its memory is always fresh. Allocations at or above
// 128 KiB are kept out of the allocator's reuse here, so each iteration meets fresh pages too.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <turbojpeg.h>
#include <xcb/xcb.h>

#include <Bitmap.h>
#include <BitmapStream.h>
#include <DataIO.h>
#include <Screen.h>
#include <TranslatorRoster.h>

#include "ByteSink.h"
#include "CursorOverlay.h"
#include "DataIOSink.h"
#include "JpegBands.h"
#include "MappedBytes.h"
#include "ParallelRun.h"
#include "Resampler.h"
#include "ScreenGrab.h"
#include "SharedGrab.h"
#include "XConnection.h"

namespace {

XConnection& Connection() {
    static XConnection connection;
    return connection;
}

GrabArea WholeScreen() {
    return {0, 0, Connection().Width(), Connection().Height()};
}

struct Capture {
    std::unique_ptr<BBitmap> bitmap;
    PixelRows rows;
};

// One capture, cursor drawn, kept for the stages that work on a frame.
const Capture& Frame() {
    static Capture capture = [] {
        BScreen screen;
        BBitmap* bitmap = nullptr;
        screen.GetBitmap(&bitmap, true, nullptr);
        if (bitmap == nullptr) {
            std::fprintf(stderr, "stage_bench: can not capture the display\n");
            std::exit(1);
        }
        return Capture{std::unique_ptr<BBitmap>(bitmap),
                       {static_cast<uint8*>(bitmap->Bits()), bitmap->BytesPerRow(), bitmap->Width(),
                        bitmap->Height()}};
    }();
    return capture;
}

void Bytes(benchmark::State& state, int64 bytes) {
    state.counters["MB/s"] = benchmark::Counter(
        double(bytes), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

void CaptureStrips(benchmark::State& state) {
    for (auto _ : state) {
        PixelFrame pixels;
        if (GrabRoot(Connection(), WholeScreen(), &pixels) != B_OK) {
            state.SkipWithError("capture failed");
            return;
        }
        benchmark::DoNotOptimize(pixels.bits);
    }
    Bytes(state, int64(Connection().Width()) * Connection().Height() * 4);
}

// One GetImage of the whole root; the reply, in memory the library allocates, is the frame.
void CaptureOneRequest(benchmark::State& state) {
    xcb_connection_t* c = Connection().Get();
    const GrabArea area = WholeScreen();
    for (auto _ : state) {
        XReply<xcb_get_image_reply_t> reply(
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, Connection().Root(), 0,
                                              0, area.width, area.height, ~uint32(0)),
                                nullptr));
        if (reply == nullptr) {
            state.SkipWithError("capture failed");
            return;
        }
        benchmark::DoNotOptimize(xcb_get_image_data(reply.get()));
    }
    Bytes(state, int64(area.width) * area.height * 4);
}

// The stream's ways, frame after frame into the same rows: the strips, and one ShmGetImage into
// the segment kept attached with the copy out of it into rows of the caller's.
void ReadInto(benchmark::State& state, bool kept) {
    const GrabArea area = WholeScreen();
    MappedBytes bits =
        MappedBytes::ForFrame(size_t(area.width) * area.height * 4, MappedBytes::Contents::kZeroed);
    const PixelRows rows{bits.Data(), int64(area.width) * 4, area.width, area.height};
    KeptSegment segment;
    for (auto _ : state) {
        Connection().SetDeadline(Deadline::kCaptureMilliseconds);
        const status_t status =
            kept ? segment.Read(Connection(), area, rows) : GrabRootInto(Connection(), area, rows);
        if (status != B_OK) {
            state.SkipWithError(kept ? "no segment" : "capture failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    Bytes(state, int64(area.width) * area.height * 4);
}

void StreamStrips(benchmark::State& state) {
    ReadInto(state, false);
}

void StreamKeptSegment(benchmark::State& state) {
    ReadInto(state, true);
}

// The segment lent as the rows themselves, as the stream's capture bitmap takes it: no copy.
void StreamLentSegment(benchmark::State& state) {
    const GrabArea area = WholeScreen();
    KeptSegment segment;
    SharedRows rows;
    Connection().SetDeadline(Deadline::kCaptureMilliseconds);
    if (segment.Share(Connection(), area, &rows) != B_OK) {
        state.SkipWithError("no segment");
        return;
    }
    for (auto _ : state) {
        Connection().SetDeadline(Deadline::kCaptureMilliseconds);
        if (segment.Read(Connection(), area, rows) != B_OK) {
            state.SkipWithError("no segment");
            return;
        }
        benchmark::ClobberMemory();
    }
    Bytes(state, int64(area.width) * area.height * 4);
}

void Cursor(benchmark::State& state) {
    const PixelRows& rows = Frame().rows;
    for (auto _ : state) {
        DrawCursor(Connection(), 0, 0, rows);
        benchmark::ClobberMemory();
    }
}

// Arguments: target width and height.
void Redraw(benchmark::State& state) {
    const PixelRows& source = Frame().rows;
    const int32 width = int32(state.range(0));
    const int32 height = int32(state.range(1));
    for (auto _ : state) {
        MappedBytes bits = MappedBytes::ForFrame(size_t(width) * size_t(height) * 4,
                                                 MappedBytes::Contents::kUnspecified);
        PixelRows target{bits.Data(), int64(width) * 4, width, height};
        Resample(source, target, 0, 0, width, height);
        benchmark::DoNotOptimize(target.bits);
        benchmark::ClobberMemory();
    }
}

// As the program encodes: through the default roster's translator.
void EncodeTranslator(benchmark::State& state) {
    BBitmapStream stream(Frame().bitmap.get());
    BTranslatorRoster* roster = BTranslatorRoster::Default();
    size_t bytes = 0;
    for (auto _ : state) {
        BMallocIO jpeg;
        if (roster == nullptr ||
            roster->Translate(&stream, nullptr, nullptr, &jpeg, B_JPEG_FORMAT) != B_OK) {
            state.SkipWithError("encode failed");
            return;
        }
        bytes = jpeg.BufferLength();
    }
    state.counters["jpeg_bytes"] = double(bytes);
}

// The translator's encoder on one thread: one band.
void EncodeOneBand(benchmark::State& state) {
    const PixelRows& rows = Frame().rows;
    for (auto _ : state) {
        BMallocIO jpeg;
        DataIOSink sink(&jpeg);
        if (EncodeJpegInBands(rows, kScreenJpegSettings, rows.height, &sink) != B_OK) {
            state.SkipWithError("encode failed");
            return;
        }
        benchmark::DoNotOptimize(jpeg.Buffer());
    }
}

// The bands as the translator cuts them, written to a sink that keeps nothing: what writing
// each band straight to standard output would cost, without joining them in memory first.
// EncodeBandsJoined is the same bands into the memory stream, as the program does it.
class Discard : public ByteSink {
public:
    status_t Append(const void*, size_t) override { return B_OK; }
};

void EncodeBandsDiscarded(benchmark::State& state) {
    const PixelRows& rows = Frame().rows;
    const int bandRows =
        BandRows(rows.width, rows.height, kScreenJpegSettings.chroma, ThreadsToUse());
    for (auto _ : state) {
        Discard sink;
        if (EncodeJpegInBands(rows, kScreenJpegSettings, bandRows, &sink) != B_OK) {
            state.SkipWithError("encode failed");
            return;
        }
    }
}

void EncodeBandsJoined(benchmark::State& state) {
    const PixelRows& rows = Frame().rows;
    const int bandRows =
        BandRows(rows.width, rows.height, kScreenJpegSettings.chroma, ThreadsToUse());
    for (auto _ : state) {
        BMallocIO jpeg;
        DataIOSink sink(&jpeg);
        if (EncodeJpegInBands(rows, kScreenJpegSettings, bandRows, &sink) != B_OK) {
            state.SkipWithError("encode failed");
            return;
        }
        benchmark::DoNotOptimize(jpeg.Buffer());
    }
}

// tjCompress2 growing its own output, and the output then copied into a stream: as the
// translator first did it.
void EncodeLibraryBuffer(benchmark::State& state) {
    const PixelRows& rows = Frame().rows;
    const JpegSettings settings = kScreenJpegSettings;
    static_assert(kScreenJpegSettings.chroma == JpegChroma::k420, "TJSAMP_420 below");
    tjhandle compressor = tjInitCompress();
    for (auto _ : state) {
        unsigned char* encoded = nullptr;
        unsigned long size = 0;
        if (tjCompress2(compressor, rows.bits, rows.width, int(rows.bytesPerRow), rows.height,
                        TJPF_BGRX, &encoded, &size, TJSAMP_420, settings.quality,
                        settings.accurateDct ? TJFLAG_ACCURATEDCT : TJFLAG_FASTDCT) != 0) {
            state.SkipWithError("encode failed");
            break;
        }
        BMallocIO jpeg;
        jpeg.Write(encoded, size);
        tjFree(encoded);
    }
    tjDestroy(compressor);
}

// Everything a request does, from the connection to the JPEG in memory.
void Whole(benchmark::State& state) {
    for (auto _ : state) {
        BScreen screen;
        BBitmap* bitmap = nullptr;
        screen.GetBitmap(&bitmap, true, nullptr);
        std::unique_ptr<BBitmap> owned(bitmap);
        if (!owned) {
            state.SkipWithError("capture failed");
            return;
        }
        BBitmapStream stream(bitmap);
        BMallocIO jpeg;
        BTranslatorRoster::Default()->Translate(&stream, nullptr, nullptr, &jpeg, B_JPEG_FORMAT);
        benchmark::DoNotOptimize(jpeg.Buffer());
    }
}

// With repetitions, the median and the least time show the code on a machine that is busy
// with other work.
void Common(benchmark::internal::Benchmark* bench) {
    bench->Unit(benchmark::kMillisecond);
    bench->ComputeStatistics("min", [](const std::vector<double>& times) {
        return *std::min_element(times.begin(), times.end());
    });
}

}  // namespace

BENCHMARK(CaptureStrips)->Apply(Common);
BENCHMARK(CaptureOneRequest)->Apply(Common);
BENCHMARK(StreamStrips)->Apply(Common);
BENCHMARK(StreamKeptSegment)->Apply(Common);
BENCHMARK(StreamLentSegment)->Apply(Common);
BENCHMARK(Cursor)->Apply(Common);
BENCHMARK(Redraw)
    ->Apply(Common)
    ->ArgNames({"w", "h"})
    ->Args({320, 240})
    ->Args({640, 480})
    ->Args({1280, 960})
    ->Args({1920, 1080});
BENCHMARK(EncodeTranslator)->Apply(Common);
BENCHMARK(EncodeOneBand)->Apply(Common);
BENCHMARK(EncodeBandsDiscarded)->Apply(Common);
BENCHMARK(EncodeBandsJoined)->Apply(Common);
BENCHMARK(EncodeLibraryBuffer)->Apply(Common);
BENCHMARK(Whole)->Apply(Common);

int main(int argc, char** argv) {
    // A fixed threshold: large blocks go back to the system when freed and come fresh again.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    if (Connection().InitCheck() != B_OK) {
        std::fprintf(stderr, "stage_bench: can not reach the display; set DISPLAY\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
