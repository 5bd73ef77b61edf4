// Encodes one capture of the current display with each candidate encoder setting and prints
// size, median encode time and quality (PSNR of the decoded RGB against the capture), so the
// translator's settings can be chosen on figures.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <turbojpeg.h>

#include <Bitmap.h>
#include <Screen.h>

namespace {

struct Candidate {
    int quality;
    int subsampling;
    int flags;
};

const char* SubsamplingName(int subsampling) {
    return subsampling == TJSAMP_444 ? "4:4:4" : subsampling == TJSAMP_422 ? "4:2:2" : "4:2:0";
}

double Decibels(double squares, double count) {
    double mean = squares / count;
    return mean == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mean);
}

double Luma(double r, double g, double b) {
    return 0.299 * r + 0.587 * g + 0.114 * b;
}

struct Quality {
    double rgb;   // over the three channels
    double luma;  // over brightness alone, what the legibility of text rests on
};

Quality Measure(const BBitmap& capture, const std::vector<unsigned char>& rgb) {
    const uint8* bits = static_cast<const uint8*>(capture.Bits());
    double squares = 0, lumaSquares = 0;
    for (int y = 0; y < capture.Height(); y++) {
        for (int x = 0; x < capture.Width(); x++) {
            const uint8* p = bits + int64(y) * capture.BytesPerRow() + x * 4;
            const unsigned char* q = &rgb[(size_t(y) * size_t(capture.Width()) + size_t(x)) * 3];
            for (int c = 0; c < 3; c++) {
                double d = double(p[2 - c]) - q[c];
                squares += d * d;
            }
            double d = Luma(p[2], p[1], p[0]) - Luma(q[0], q[1], q[2]);
            lumaSquares += d * d;
        }
    }
    double pixels = double(capture.Width()) * capture.Height();
    return {Decibels(squares, pixels * 3), Decibels(lumaSquares, pixels)};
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
    const auto* bits = static_cast<const unsigned char*>(capture->Bits());

    std::vector<Candidate> candidates;
    for (int quality : {75, 80, 85, 90, 95})
        for (int subsampling : {TJSAMP_420, TJSAMP_444})
            candidates.push_back({quality, subsampling, 0});
    candidates.push_back({90, TJSAMP_420, TJFLAG_FASTDCT});

    std::printf("%dx%d capture\n%-7s %-6s %-6s %10s %9s %9s %9s\n", capture->Width(),
                capture->Height(), "quality", "chroma", "dct", "bytes", "ms", "PSNR dB", "Y PSNR");
    tjhandle encoder = tjInitCompress();
    tjhandle decoder = tjInitDecompress();
    for (const Candidate& c : candidates) {
        std::vector<double> times;
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        for (int run = 0; run < 31; run++) {
            tjFree(jpeg);
            jpeg = nullptr;
            auto start = std::chrono::steady_clock::now();
            tjCompress2(encoder, bits, capture->Width(), capture->BytesPerRow(), capture->Height(),
                        TJPF_BGRX, &jpeg, &size, c.subsampling, c.quality, c.flags);
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        std::sort(times.begin(), times.end());
        std::vector<unsigned char> rgb(size_t(capture->Width()) * size_t(capture->Height()) * 3);
        tjDecompress2(decoder, jpeg, size, rgb.data(), capture->Width(), 0, capture->Height(),
                      TJPF_RGB, 0);
        Quality quality = Measure(*capture, rgb);
        std::printf("%-7d %-6s %-6s %10lu %9.2f %9.2f %9.2f\n", c.quality,
                    SubsamplingName(c.subsampling), c.flags & TJFLAG_FASTDCT ? "fast" : "islow",
                    size, times[times.size() / 2], quality.rgb, quality.luma);
        tjFree(jpeg);
    }
    tjDestroy(decoder);
    tjDestroy(encoder);
    return 0;
}
