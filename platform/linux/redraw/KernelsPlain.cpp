#include <cstring>

#include "Kernels.h"

namespace {

constexpr int64 kPixelBytes = 4;

// Reads each target pixel's own count of source pixels.
void ResampleRow(const uint8* source, const AxisMap& columns, int16* out) {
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

void WidenRow(const uint8* source, size_t lanes, int16* out) {
    for (size_t i = 0; i < lanes; ++i) out[i] = int16(source[i] << kRowBits);
}

// Weights are not negative and sum to kOne, so every sum narrows to 0..255 unclamped.
uint8 Narrow(int32 sum) {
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

void CopyRow(const uint8* in, uint8* out, size_t bytes) {
    std::memcpy(out, in, bytes);
}

}  // namespace

const RedrawKernels kPlainKernels = {ResampleRow,    WidenRow,  BlendPair,
                                     AccumulatePair, FinishSum, CopyRow};

const RedrawKernels& ChosenKernels() {
#if defined(GLIMMERPANE_PLAIN_KERNELS)
    return kPlainKernels;
#else
    const RedrawKernels* sse2 = Sse2Kernels();
    return sse2 != nullptr ? *sse2 : kPlainKernels;
#endif
}
