#include "Kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>

namespace {

constexpr int64 kPixelBytes = 4;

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
    if (remaining >= kLaneGroup) {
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

// Two pairs, four pixels side by side, come in one load: each pixel's channels are set beside
// the next pixel's as above, and the sums are the same.
void ResampleFourRuns(const uint8* source, const AxisMap& columns, int16* out) {
    const __m128i zero = _mm_setzero_si128();
    const int16* weight = columns.weights.data();
    for (const Taps& taps : columns.taps) {
        const __m128i pixels =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + taps.first * kPixelBytes));
        const __m128i low = _mm_unpacklo_epi8(pixels, zero);
        const __m128i high = _mm_unpackhi_epi8(pixels, zero);
        const __m128i first = _mm_unpacklo_epi16(low, _mm_srli_si128(low, 8));
        const __m128i second = _mm_unpacklo_epi16(high, _mm_srli_si128(high, 8));
        const __m128i sum =
            _mm_add_epi32(_mm_madd_epi16(first, _mm_set1_epi32(WeightPair(weight))),
                          _mm_madd_epi16(second, _mm_set1_epi32(WeightPair(weight + 2))));
        __m128i rounded = Round(sum, kRowShift);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(rounded, rounded));
        weight += columns.stride;
        out += 4;
    }
}

// Enlarging reads one pair a pixel, shrinking by up to three two pairs: fixed counts let
// the compiler unroll the loop. Where runs can not be whole, the source being narrower than a
// run, each target pixel reads its own count, as the plain kernel does.
void ResampleRow(const uint8* source, const AxisMap& columns, int16* out) {
    if (!columns.wholeRuns) {
        kPlainKernels.resampleRow(source, columns, out);
        return;
    }
    int32 pairs = columns.stride / 2;
    if (pairs == 1)
        ResampleRunsIn<1>(source, columns, pairs, out);
    else if (pairs == 2)
        ResampleFourRuns(source, columns, out);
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
    for (size_t i = 0; i < lanes; i += kLaneGroup) {
        __m128i low, high;
        MultiplyPair(a, b, w, i, &low, &high);
        StoreBytes(out + i, Narrow(low, high), lanes - i);
    }
}

void AccumulatePair(const int16* a, const int16* b, uint32 weights, size_t lanes, int32* sum) {
    const __m128i w = _mm_set1_epi32(int32(weights));
    for (size_t i = 0; i < lanes; i += kLaneGroup) {
        __m128i low, high;
        MultiplyPair(a, b, w, i, &low, &high);
        __m128i* to = reinterpret_cast<__m128i*>(sum + i);
        _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to), low));
        _mm_storeu_si128(to + 1, _mm_add_epi32(_mm_loadu_si128(to + 1), high));
    }
}

void FinishSum(const int32* sum, size_t lanes, uint8* out) {
    for (size_t i = 0; i < lanes; i += kLaneGroup) {
        const __m128i* from = reinterpret_cast<const __m128i*>(sum + i);
        StoreBytes(out + i, Narrow(_mm_loadu_si128(from), _mm_loadu_si128(from + 1)), lanes - i);
    }
}

// One row in 16-byte moves.
void CopyRow(const uint8* in, uint8* out, size_t bytes) {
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
}

const RedrawKernels kSse2Kernels = {ResampleRow,    WidenRow,  BlendPair,
                                    AccumulatePair, FinishSum, CopyRow};

}  // namespace

const RedrawKernels* Sse2Kernels() {
    return &kSse2Kernels;
}

#else

const RedrawKernels* Sse2Kernels() {
    return nullptr;
}

#endif
