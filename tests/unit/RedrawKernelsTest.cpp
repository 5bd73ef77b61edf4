#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "AxisMap.h"
#include "Kernels.h"

namespace {

// The SSE2 kernels and their plain twins on the same input, which must give the same bytes:
// the program's pictures may not depend on the processor it runs on.
class RedrawKernelsTest : public testing::Test {
protected:
    void SetUp() override {
        fSse2 = Sse2Kernels();
        if (fSse2 == nullptr)
            GTEST_SKIP() << "no SSE2 kernels in this build";
    }

    // Bytes of pixels, padded for the kernels' reads past the end.
    std::vector<uint8> Bytes(size_t count) {
        std::vector<uint8> bytes(PaddedLanes(count) + kLaneGroup);
        for (uint8& byte : bytes) byte = uint8(fRandom());
        return bytes;
    }

    // Lanes as the pass across leaves them: bytes with kRowBits fraction bits.
    std::vector<int16> Lanes(size_t count) {
        std::vector<int16> lanes(PaddedLanes(count));
        for (int16& lane : lanes) lane = int16(fRandom() % ((255 << kRowBits) + 1));
        return lanes;
    }

    // Two weights of one target pixel: not negative, summing to at most kOne.
    uint32 Weights() {
        const int32 first = int32(fRandom() % (kOne + 1));
        const int32 second = int32(fRandom() % (kOne - first + 1));
        const int16 pair[2] = {int16(first), int16(second)};
        return WeightPair(pair);
    }

    const RedrawKernels* fSse2 = nullptr;
    std::mt19937 fRandom{17};
};

struct AxisCase {
    int32 source;
    int64 size;
};

// Enlarging (one pair a pixel), shrinking by up to three (two pairs), by more (a counted loop),
// and sources narrower than a run, which fall back to each pixel's own count.
TEST_F(RedrawKernelsTest, ResampleRowAcrossIsTheSame) {
    for (const AxisCase& c :
         {AxisCase{7, 23}, AxisCase{64, 64 * 5}, AxisCase{300, 100}, AxisCase{301, 111},
          AxisCase{1000, 37}, AxisCase{3, 1}, AxisCase{2, 1}, AxisCase{5, 2}}) {
        SCOPED_TRACE(testing::Message() << c.source << " -> " << c.size);
        const AxisMap columns = MapAxis(c.source, c.size, {0, 0, c.size}, true);
        const std::vector<uint8> row = Bytes(size_t(c.source) * 4);
        std::vector<int16> plain(PaddedLanes(size_t(c.size) * 4), -1), sse2 = plain;
        kPlainKernels.resampleRow(row.data(), columns, plain.data());
        fSse2->resampleRow(row.data(), columns, sse2.data());
        EXPECT_EQ(plain, sse2);
    }
}

// Lane counts of one pixel, of a part group and of whole groups.
TEST_F(RedrawKernelsTest, PassDownAndCopyAreTheSame) {
    for (size_t lanes : {size_t(4), size_t(12), size_t(16), size_t(4 * 37), size_t(4 * 640)}) {
        SCOPED_TRACE(testing::Message() << lanes << " lanes");
        const std::vector<uint8> bytes = Bytes(lanes);
        std::vector<int16> widenedPlain(PaddedLanes(lanes)), widenedSse2 = widenedPlain;
        kPlainKernels.widenRow(bytes.data(), lanes, widenedPlain.data());
        fSse2->widenRow(bytes.data(), lanes, widenedSse2.data());
        EXPECT_EQ(widenedPlain, widenedSse2);

        const std::vector<int16> a = Lanes(lanes), b = Lanes(lanes);
        const uint32 weights = Weights();
        std::vector<uint8> plain(lanes + kLaneGroup, 0xA5), sse2 = plain;
        kPlainKernels.blendPair(a.data(), b.data(), weights, lanes, plain.data());
        fSse2->blendPair(a.data(), b.data(), weights, lanes, sse2.data());
        EXPECT_EQ(plain, sse2);

        // Four rows summed, as a target pixel that reads four source rows is.
        const std::vector<int16> c = Lanes(lanes), d = Lanes(lanes);
        const int16 four[4] = {int16(kOne / 4), int16(kOne / 4), int16(kOne / 4), int16(kOne / 4)};
        std::vector<int32> sumPlain(PaddedLanes(lanes), 0), sumSse2 = sumPlain;
        for (const RedrawKernels* kernels : {&kPlainKernels, fSse2}) {
            std::vector<int32>& sum = kernels == fSse2 ? sumSse2 : sumPlain;
            kernels->accumulatePair(a.data(), b.data(), WeightPair(four), lanes, sum.data());
            kernels->accumulatePair(c.data(), d.data(), WeightPair(four + 2), lanes, sum.data());
        }
        // The SSE2 sums run on into the padding, which nothing reads.
        EXPECT_TRUE(std::equal(sumPlain.begin(), sumPlain.begin() + long(lanes), sumSse2.begin()));
        std::fill(plain.begin(), plain.end(), 0xA5);
        std::fill(sse2.begin(), sse2.end(), 0xA5);
        kPlainKernels.finishSum(sumPlain.data(), lanes, plain.data());
        fSse2->finishSum(sumSse2.data(), lanes, sse2.data());
        EXPECT_EQ(plain, sse2);

        std::vector<uint8> copied(lanes + kLaneGroup, 0xA5);
        fSse2->copyRow(bytes.data(), copied.data(), lanes);
        EXPECT_TRUE(std::equal(copied.begin(), copied.begin() + long(lanes), bytes.begin()));
        EXPECT_EQ(copied[lanes], 0xA5);
    }
}

}  // namespace
