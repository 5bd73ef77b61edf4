// The encoder's candidate settings, as the translator runs them (in bands, on the usable
// processors), on two pictures: a capture of the current display (run it on a desktop of text
// and windows, such as the demo's) and a photo-like picture made here, smooth fields and soft
// shapes under grain. For each it prints the JPEG's size, the median time of the banded encode
// and of one band, and the quality of the decoded picture against the original (PSNR over the
// three channels, and over brightness alone, what the legibility of text rests on), so the
// settings can be chosen on figures. Then, for pieces of the display from 16 x 16 up, the size
// and time of the screen's settings with and without compact tables, one band each, so the
// translator's bound for compact pictures can be chosen on figures too.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <turbojpeg.h>

#include <Bitmap.h>
#include <DataIO.h>
#include <Screen.h>

#include "DataIOSink.h"
#include "JpegBands.h"
#include "ParallelRun.h"

namespace {

const char* ChromaName(JpegChroma chroma) {
    return chroma == JpegChroma::k444 ? "4:4:4" : chroma == JpegChroma::k422 ? "4:2:2" : "4:2:0";
}

double Decibels(double squares, double count) {
    double mean = squares / count;
    return mean == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mean);
}

double Luma(double r, double g, double b) {
    return 0.299 * r + 0.587 * g + 0.114 * b;
}

struct Quality {
    double rgb;
    double luma;
};

Quality Measure(const PixelRows& picture, const std::vector<unsigned char>& rgb) {
    double squares = 0, lumaSquares = 0;
    for (int y = 0; y < picture.height; y++) {
        for (int x = 0; x < picture.width; x++) {
            const uint8* p = picture.bits + int64(y) * picture.bytesPerRow + x * 4;
            const unsigned char* q = &rgb[(size_t(y) * size_t(picture.width) + size_t(x)) * 3];
            for (int c = 0; c < 3; c++) {
                double d = double(p[2 - c]) - q[c];
                squares += d * d;
            }
            double d = Luma(p[2], p[1], p[0]) - Luma(q[0], q[1], q[2]);
            lumaSquares += d * d;
        }
    }
    double pixels = double(picture.width) * picture.height;
    return {Decibels(squares, pixels * 3), Decibels(lumaSquares, pixels)};
}

// Smooth colour fields and soft round shapes under fine grain, the way photographs are.
std::vector<uint8> PhotoLike(int width, int height) {
    std::vector<uint8> bits(size_t(width) * size_t(height) * 4);
    std::mt19937 random(42);
    std::normal_distribution<double> grain(0, 6);
    struct Blob {
        double x, y, radius, r, g, b;
    };
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Blob> blobs;
    for (int i = 0; i < 24; i++)
        blobs.push_back({unit(random) * width, unit(random) * height,
                         (0.05 + 0.2 * unit(random)) * width, 255 * unit(random),
                         255 * unit(random), 255 * unit(random)});
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            double r = 40 + 150.0 * x / width, g = 60 + 120.0 * y / height, b = 90;
            for (const Blob& blob : blobs) {
                const double d = std::hypot(x - blob.x, y - blob.y) / blob.radius;
                const double w = std::exp(-d * d);
                r += (blob.r - r) * w;
                g += (blob.g - g) * w;
                b += (blob.b - b) * w;
            }
            uint8* p = &bits[(size_t(y) * size_t(width) + size_t(x)) * 4];
            const double noise = grain(random);
            p[0] = uint8(std::clamp(b + noise, 0.0, 255.0));
            p[1] = uint8(std::clamp(g + noise, 0.0, 255.0));
            p[2] = uint8(std::clamp(r + noise, 0.0, 255.0));
            p[3] = 255;
        }
    }
    return bits;
}

double MedianMilliseconds(const PixelRows& picture, const JpegSettings& settings, int bandRows,
                          size_t* bytes, std::vector<unsigned char>* jpeg) {
    std::vector<double> times;
    for (int run = 0; run < 31; run++) {
        BMallocIO out;
        DataIOSink sink(&out);
        const auto start = std::chrono::steady_clock::now();
        if (EncodeJpegInBands(picture, settings, bandRows, &sink) != B_OK)
            return NAN;
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        *bytes = out.BufferLength();
        const auto* at = static_cast<const unsigned char*>(out.Buffer());
        jpeg->assign(at, at + out.BufferLength());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void Report(const char* name, const PixelRows& picture) {
    std::printf("\n%s, %d x %d, %d threads\n%-7s %-6s %-9s %10s %9s %9s %9s %9s\n", name,
                picture.width, picture.height, ThreadsToUse(), "quality", "chroma", "dct", "bytes",
                "bands ms", "one ms", "PSNR dB", "Y PSNR");
    tjhandle decoder = tjInitDecompress();
    for (JpegChroma chroma : {JpegChroma::k420, JpegChroma::k444}) {
        for (int quality : {75, 85, 90, 95}) {
            if (chroma == JpegChroma::k444 && quality != 90)
                continue;
            for (bool accurate : {false, true}) {
                const JpegSettings settings = {quality, chroma, accurate};
                size_t bytes = 0;
                std::vector<unsigned char> jpeg;
                const int bandRows =
                    BandRows(picture.width, picture.height, chroma, ThreadsToUse());
                const double banded =
                    MedianMilliseconds(picture, settings, bandRows, &bytes, &jpeg);
                const double single =
                    MedianMilliseconds(picture, settings, picture.height, &bytes, &jpeg);
                std::vector<unsigned char> rgb(size_t(picture.width) * size_t(picture.height) * 3);
                tjDecompress2(decoder, jpeg.data(), jpeg.size(), rgb.data(), picture.width, 0,
                              picture.height, TJPF_RGB, TJFLAG_ACCURATEDCT);
                const Quality q = Measure(picture, rgb);
                std::printf("%-7d %-6s %-9s %10zu %9.2f %9.2f %9.2f %9.2f\n", quality,
                            ChromaName(chroma), accurate ? "accurate" : "fast", bytes, banded,
                            single, q.rgb, q.luma);
            }
        }
    }
    tjDestroy(decoder);
}

// Pieces of the picture's middle, each encoded as one band with the screen's settings, plain and
// compact: bytes, median time, and whether both decode to the same pixels.
void ReportCompact(const PixelRows& picture) {
    std::printf(
        "\ncompact tables, pieces of the display's middle, one band, quality %d\n"
        "%-9s %10s %10s %9s %9s %6s\n",
        kScreenJpegSettings.quality, "piece", "bytes", "compact", "ms", "compact ms", "same");
    tjhandle decoder = tjInitDecompress();
    for (int side : {16, 32, 64, 128, 256, 384, 512}) {
        if (side > picture.width || side > picture.height)
            break;
        const PixelRows piece = {picture.bits +
                                     int64(picture.height - side) / 2 * picture.bytesPerRow +
                                     (picture.width - side) / 2 * 4,
                                 picture.bytesPerRow, side, side};
        JpegSettings compact = kScreenJpegSettings;
        compact.compact = true;
        size_t plainBytes = 0, compactBytes = 0;
        std::vector<unsigned char> plainJpeg, compactJpeg;
        const double plain =
            MedianMilliseconds(piece, kScreenJpegSettings, side, &plainBytes, &plainJpeg);
        const double made = MedianMilliseconds(piece, compact, side, &compactBytes, &compactJpeg);
        std::vector<unsigned char> a(size_t(side) * size_t(side) * 3), b(a.size());
        const bool same = tjDecompress2(decoder, plainJpeg.data(), plainJpeg.size(), a.data(), side,
                                        0, side, TJPF_RGB, 0) == 0 &&
                          tjDecompress2(decoder, compactJpeg.data(), compactJpeg.size(), b.data(),
                                        side, 0, side, TJPF_RGB, 0) == 0 &&
                          a == b;
        std::printf("%4d x %-4d %9zu %10zu %9.3f %9.3f %6s\n", side, side, plainBytes, compactBytes,
                    plain, made, same ? "yes" : "NO");
    }
    tjDestroy(decoder);
}

}  // namespace

int main() {
    BScreen screen;
    BBitmap* shot = nullptr;
    if (screen.GetBitmap(&shot, true, nullptr) != B_OK || shot == nullptr) {
        std::fprintf(stderr, "can not capture the display\n");
        return 1;
    }
    std::unique_ptr<BBitmap> capture(shot);
    const PixelRows display = {static_cast<uint8*>(capture->Bits()), capture->BytesPerRow(),
                               capture->Width(), capture->Height()};
    Report("the display", display);
    ReportCompact(display);
    std::vector<uint8> photo = PhotoLike(display.width, display.height);
    Report("photo-like", {photo.data(), int64(display.width) * 4, display.width, display.height});
    return 0;
}
