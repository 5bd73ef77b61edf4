#include "Resampler.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ParamName.h"
#include "ResampleMethods.h"
#if GLIMMERPANE_REFERENCE
#include "PixmanResample.h"
#endif

namespace {

constexpr uint8 kSentinel = 0xA5;

// Pixels inside a guard border of sentinel bytes; rows may carry padding bytes too.
class Canvas {
public:
    Canvas(int32 width, int32 height, int32 border = 0, int32 padding = 0)
        : fWidth(width),
          fHeight(height),
          fBorder(border),
          fBytesPerRow((int64(width) + 2 * border) * 4 + padding),
          fBytes(size_t(fBytesPerRow * (height + 2 * border)), kSentinel) {}

    PixelRows Rows() { return {Corner(), fBytesPerRow, fWidth, fHeight}; }

    uint8& At(int32 x, int32 y, int channel) {
        return Corner()[y * fBytesPerRow + int64(x) * 4 + channel];
    }

    void Fill(const uint8 (&pixel)[4]) {
        for (int32 y = 0; y < fHeight; ++y)
            for (int32 x = 0; x < fWidth; ++x) std::memcpy(&At(x, y, 0), pixel, 4);
    }

    // Different bytes everywhere, none of them the sentinel.
    void FillPattern(uint32 seed) {
        for (int32 y = 0; y < fHeight; ++y)
            for (int32 x = 0; x < fWidth; ++x)
                for (int c = 0; c < 4; ++c) {
                    seed = seed * 1103515245u + 12345u;
                    uint8 value = uint8(seed >> 24);
                    At(x, y, c) = value == kSentinel ? 0 : value;
                }
    }

    // Whether every byte outside the pixels is still the sentinel.
    bool GuardIntact() const {
        for (size_t i = 0; i < fBytes.size(); ++i) {
            int64 row = int64(i) / fBytesPerRow - fBorder;
            int64 column = int64(i) % fBytesPerRow - int64(fBorder) * 4;
            bool inside = row >= 0 && row < fHeight && column >= 0 && column < int64(fWidth) * 4;
            if (!inside && fBytes[i] != kSentinel)
                return false;
        }
        return true;
    }

private:
    uint8* Corner() { return fBytes.data() + fBorder * fBytesPerRow + int64(fBorder) * 4; }

    int32 fWidth;
    int32 fHeight;
    int32 fBorder;
    int64 fBytesPerRow;
    std::vector<uint8> fBytes;
};

void DrawWhole(Canvas& source, Canvas& target, int32 width, int32 height) {
    Resample(source.Rows(), target.Rows(), 0, 0, width, height);
}

struct BlockCase {
    int32 sourceWidth, sourceHeight, width, height;
    // Ratios of 1 and 2 weigh whole pixels or exact halves, so the mean rounds exactly.
    bool exact;
};

class ResampleBlockMean : public testing::TestWithParam<BlockCase> {};

// Whole ratios: each target pixel is the mean of its block of source pixels.
TEST_P(ResampleBlockMean, EachTargetPixelIsTheMeanOfItsBlock) {
    BlockCase c = GetParam();
    Canvas source(c.sourceWidth, c.sourceHeight);
    source.FillPattern(7);
    Canvas target(c.width, c.height);
    DrawWhole(source, target, c.width, c.height);

    int32 bw = c.sourceWidth / c.width;
    int32 bh = c.sourceHeight / c.height;
    for (int32 y = 0; y < c.height; ++y)
        for (int32 x = 0; x < c.width; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                double sum = 0;
                for (int32 j = 0; j < bh; ++j)
                    for (int32 i = 0; i < bw; ++i) sum += source.At(x * bw + i, y * bh + j, ch);
                double mean = sum / (bw * bh);
                int got = target.At(x, y, ch);
                if (c.exact)
                    EXPECT_EQ(got, int(std::floor(mean + 0.5))) << x << "," << y << " ch " << ch;
                else
                    EXPECT_NEAR(got, mean, 0.5 + 1.0 / 16) << x << "," << y << " ch " << ch;
            }
}

INSTANTIATE_TEST_SUITE_P(
    Ratios, ResampleBlockMean,
    testing::Values(BlockCase{4, 4, 2, 2, true}, BlockCase{4, 3, 2, 3, true},
                    BlockCase{3, 4, 3, 2, true}, BlockCase{6, 4, 2, 2, false},
                    BlockCase{9, 6, 3, 2, false}, BlockCase{30, 21, 6, 3, false}),
    [](const testing::TestParamInfo<BlockCase>& info) {
        const BlockCase& c = info.param;
        return ParamName(std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight) +
                         " -> " + std::to_string(c.width) + "x" + std::to_string(c.height));
    });

struct LineCase {
    std::vector<uint8> source;
    std::vector<uint8> expected;
};

// Draws a one-pixel-thick line along x or y; the channels hold the value, its complement,
// half of it and a constant, so each is checked on its own.
std::vector<int> DrawLine(const std::vector<uint8>& values, size_t size, bool vertical) {
    int32 n = int32(values.size());
    int32 m = int32(size);
    Canvas source(vertical ? 1 : n, vertical ? n : 1);
    for (int32 i = 0; i < n; ++i) {
        int32 x = vertical ? 0 : i, y = vertical ? i : 0;
        source.At(x, y, 0) = values[i];
        source.At(x, y, 1) = uint8(255 - values[i]);
        source.At(x, y, 2) = uint8(values[i] / 2);
        source.At(x, y, 3) = 77;
    }
    Canvas target(vertical ? 1 : m, vertical ? m : 1);
    DrawWhole(source, target, vertical ? 1 : m, vertical ? m : 1);
    std::vector<int> out;
    for (int32 i = 0; i < m; ++i)
        for (int c = 0; c < 4; ++c) out.push_back(target.At(vertical ? 0 : i, vertical ? i : 0, c));
    return out;
}

std::vector<int> Channels(const std::vector<uint8>& values) {
    std::vector<int> out;
    for (uint8 v : values) {
        out.insert(out.end(), {v, 255 - v, v / 2, 77});
    }
    return out;
}

class ResampleLine : public testing::TestWithParam<std::tuple<LineCase, bool>> {};

TEST_P(ResampleLine, MatchesHandComputedValues) {
    const auto& [c, vertical] = GetParam();
    EXPECT_EQ(DrawLine(c.source, c.expected.size(), vertical), Channels(c.expected));
}

// 5 -> 2: target pixel 0 covers source [0, 2.5), so pixels 0, 1, 2 weigh 0.4, 0.4, 0.2, and
// pixel 1 mirrors it.
const LineCase kFiveToTwo{{10, 20, 30, 40, 50}, {18, 42}};
// 2 -> 8: target centres fall at source -0.375, -0.125, 0.125, ... 1.375; the outer two at
// each end clamp to the edge pixel.
const LineCase kTwoToEight{{0, 208}, {0, 0, 26, 78, 130, 182, 208, 208}};
// 2 -> 3: centres at -1/6, 1/2 and 7/6.
const LineCase kTwoToThree{{40, 240}, {40, 140, 240}};

INSTANTIATE_TEST_SUITE_P(Weights, ResampleLine,
                         testing::Combine(testing::Values(kFiveToTwo, kTwoToEight, kTwoToThree),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<LineCase, bool>>& info) {
                             const LineCase& c = std::get<0>(info.param);
                             const bool vertical = std::get<1>(info.param);
                             return ParamName(std::to_string(c.source.size()) + " -> " +
                                              std::to_string(c.expected.size()) +
                                              (vertical ? " Vertical" : " Horizontal"));
                         });

struct Layout {
    int32 padding;
    int32 border;
};

class ResampleSameSize : public testing::TestWithParam<Layout> {};

// 37 pixels a row take every step of the copy: 64 bytes, 16 bytes and the rest; rows padded to
// an odd length start at every alignment.
TEST_P(ResampleSameSize, CopiesEveryByte) {
    Layout layout = GetParam();
    Canvas source(37, 11, layout.border, layout.padding);
    source.FillPattern(3);
    Canvas target(37, 11, 2, layout.padding);
    DrawWhole(source, target, 37, 11);
    for (int32 y = 0; y < 11; ++y)
        for (int32 x = 0; x < 37; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(target.At(x, y, c), source.At(x, y, c)) << x << "," << y;
    EXPECT_TRUE(target.GuardIntact());
}

INSTANTIATE_TEST_SUITE_P(Layouts, ResampleSameSize,
                         testing::Values(Layout{0, 0}, Layout{8, 1}, Layout{1, 0}, Layout{3, 1}),
                         [](const testing::TestParamInfo<Layout>& info) {
                             return "Padding" + std::to_string(info.param.padding) + "Border" +
                                    std::to_string(info.param.border);
                         });

struct Scale {
    int32 sourceWidth, sourceHeight, width, height;
};

std::ostream& operator<<(std::ostream& out, const Scale& s) {
    return out << s.sourceWidth << "x" << s.sourceHeight << " -> " << s.width << "x" << s.height;
}

class ResampleUniform : public testing::TestWithParam<Scale> {};

// Weights that do not sum to one show at the extremes: short of it, 255 turns 254.
TEST_P(ResampleUniform, StaysUniform) {
    Scale s = GetParam();
    const uint8 colour[4] = {255, 1, 128, 0};
    Canvas source(s.sourceWidth, s.sourceHeight);
    source.Fill(colour);
    Canvas target(s.width, s.height);
    DrawWhole(source, target, s.width, s.height);
    for (int32 y = 0; y < s.height; ++y)
        for (int32 x = 0; x < s.width; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(target.At(x, y, c), colour[c]) << x << "," << y << " ch " << c;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ResampleUniform,
                         testing::Values(Scale{1, 1, 1, 1}, Scale{1, 1, 9, 4}, Scale{9, 4, 1, 1},
                                         Scale{7, 7, 3, 3}, Scale{3, 3, 7, 7}, Scale{5, 3, 2, 8},
                                         Scale{7, 5, 7, 9}, Scale{7, 5, 3, 5},
                                         Scale{1920, 1080, 640, 480}, Scale{640, 480, 1920, 1080},
                                         Scale{1920, 1080, 200, 1400}, Scale{97, 89, 96, 90}),
                         PrintedParamName());

struct ClipCase {
    Scale scale;
    int64 x, y;
};

std::ostream& operator<<(std::ostream& out, const ClipCase& c) {
    return out << c.scale << " at " << c.x << "," << c.y;
}

class ResamplePartlyOutside : public testing::TestWithParam<ClipCase> {};

// The visible part is what drawing the whole rectangle would put there, and nothing around
// the target is touched.
TEST_P(ResamplePartlyOutside, DrawsTheVisiblePartOfTheWholeRectangle) {
    ClipCase c = GetParam();
    const Scale& s = c.scale;
    Canvas source(s.sourceWidth, s.sourceHeight);
    source.FillPattern(11);
    Canvas whole(s.width, s.height);
    DrawWhole(source, whole, s.width, s.height);

    // Odd row padding takes the copy that does not go through pixman.
    for (int32 padding : {0, 1}) {
        Canvas target(9, 7, 3, padding);
        Resample(source.Rows(), target.Rows(), c.x, c.y, s.width, s.height);
        EXPECT_TRUE(target.GuardIntact());
        for (int32 y = 0; y < 7; ++y)
            for (int32 x = 0; x < 9; ++x) {
                int64 wx = x - c.x, wy = y - c.y;
                bool covered = wx >= 0 && wx < s.width && wy >= 0 && wy < s.height;
                for (int ch = 0; ch < 4; ++ch) {
                    int expected = covered ? whole.At(int32(wx), int32(wy), ch) : kSentinel;
                    ASSERT_EQ(target.At(x, y, ch), expected)
                        << x << "," << y << " ch " << ch << " padding " << padding;
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, ResamplePartlyOutside,
    testing::Values(ClipCase{{12, 10, 5, 4}, -2, -1}, ClipCase{{12, 10, 5, 4}, 6, 5},
                    ClipCase{{3, 2, 20, 15}, -6, -4}, ClipCase{{3, 2, 20, 15}, 2, 3},
                    ClipCase{{20, 15, 20, 15}, -13, -10}, ClipCase{{20, 15, 20, 15}, 4, 3},
                    ClipCase{{40, 6, 4, 30}, -1, -12}, ClipCase{{6, 5, 6, 3}, 5, -1},
                    ClipCase{{6, 5, 6, 3}, -5, 2}, ClipCase{{9, 7, 9, 7}, 0, 0}),
    PrintedParamName());

class ResampleWhollyOutside : public testing::TestWithParam<std::pair<int64, int64>> {};

TEST_P(ResampleWhollyOutside, WritesNothing) {
    auto [left, top] = GetParam();
    Canvas source(8, 8);
    source.FillPattern(5);
    Canvas target(9, 7, 3);
    for (Scale s : {Scale{8, 8, 4, 4}, Scale{8, 8, 8, 8}, Scale{8, 8, 16, 16}}) {
        Resample(source.Rows(), target.Rows(), left, top, s.width, s.height);
        Resample(source.Rows(), target.Rows(), left * 4, top * 4, s.width, s.height);
    }
    for (int32 y = 0; y < 7; ++y)
        for (int32 x = 0; x < 9; ++x) ASSERT_EQ(target.At(x, y, 0), kSentinel);
    EXPECT_TRUE(target.GuardIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Positions, ResampleWhollyOutside,
    testing::Values(std::pair<int64, int64>{-16, 0}, std::pair<int64, int64>{9, 0},
                    std::pair<int64, int64>{0, -16}, std::pair<int64, int64>{0, 7},
                    std::pair<int64, int64>{-16, -16}, std::pair<int64, int64>{INT64_MIN / 8, 0},
                    std::pair<int64, int64>{0, INT64_MAX / 8}),
    PrintedParamName());

TEST(Resample, EmptyOrInvertedRectanglesWriteNothing) {
    Canvas source(4, 4);
    source.FillPattern(2);
    Canvas target(4, 4, 2);
    for (auto [w, h] : {std::pair<int64, int64>{0, 4}, {4, 0}, {-4, 4}, {4, INT64_MIN}})
        Resample(source.Rows(), target.Rows(), 0, 0, w, h);
    for (int32 y = 0; y < 4; ++y)
        for (int32 x = 0; x < 4; ++x) ASSERT_EQ(target.At(x, y, 0), kSentinel);
}

// Targets large enough to be drawn in bands on several threads: rows where there are rows
// enough, columns for a wide and low one. Drawn again in tiles small enough for one thread
// each, placed by their offsets, every pixel must be the same.
TEST(ResampleBands, DrawTheSamePixelsAsSmallTiles) {
    struct Case {
        int32 sourceWidth, sourceHeight, width, height, tileWidth, tileHeight;
    };
    const Case cases[] = {
        {1920, 1080, 640, 480, 64, 48},    // area averaging both ways
        {640, 480, 1500, 1100, 100, 50},   // bilinear both ways
        {300, 200, 20000, 2, 500, 2},      // bands of columns
        {1280, 1024, 1280, 700, 128, 35},  // rows at their own width are only widened
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        Canvas source(c.sourceWidth, c.sourceHeight);
        source.FillPattern(7);
        Canvas whole(c.width, c.height, 1);
        DrawWhole(source, whole, c.width, c.height);
        ASSERT_TRUE(whole.GuardIntact());
        for (int32 ty = 0; ty < c.height; ty += c.tileHeight) {
            for (int32 tx = 0; tx < c.width; tx += c.tileWidth) {
                Canvas tile(c.tileWidth, c.tileHeight);
                Resample(source.Rows(), tile.Rows(), -tx, -ty, c.width, c.height);
                for (int32 y = 0; y < c.tileHeight; ++y)
                    ASSERT_EQ(std::memcmp(&tile.At(0, y, 0), &whole.At(tx, ty + y, 0),
                                          size_t(c.tileWidth) * 4),
                              0)
                        << "tile at " << tx << "," << ty << ", row " << y;
            }
        }
    }
}

// Sides of the largest bitmap, and a rectangle far larger than any, keep their mapping.
TEST(ResampleLarge, LongestSideShrinksToHalves) {
    constexpr int32 kSide = 65500;
    Canvas source(kSide, 1);
    for (int32 x = 0; x < kSide; ++x)
        for (int c = 0; c < 4; ++c) source.At(x, 0, c) = x < kSide / 2 ? 10 : 250;
    Canvas target(2, 1);
    DrawWhole(source, target, 2, 1);
    EXPECT_EQ(target.At(0, 0, 0), 10);
    EXPECT_EQ(target.At(1, 0, 3), 250);
}

TEST(ResampleLarge, LongestSideEnlargesWithClampedEnds) {
    constexpr int32 kSide = 65500;
    Canvas source(1, 2);
    source.At(0, 0, 1) = 0;
    source.At(0, 1, 1) = 200;
    Canvas target(1, kSide);
    DrawWhole(source, target, 1, kSide);
    EXPECT_EQ(target.At(0, 0, 1), 0);
    EXPECT_EQ(target.At(0, kSide / 4, 1), 0);
    EXPECT_EQ(target.At(0, kSide / 2, 1), 100);
    EXPECT_EQ(target.At(0, kSide - 1, 1), 200);
}

TEST(ResampleLarge, HugeRectangleMapsItsVisibleMiddle) {
    Canvas source(2, 1);
    source.At(0, 0, 2) = 0;
    source.At(1, 0, 2) = 200;
    Canvas target(3, 1, 1);
    // Target pixel 1 is the centre of a rectangle 2^62 wide: midway between the two sources.
    int64 width = int64(1) << 62;
    Resample(source.Rows(), target.Rows(), 1 - width / 2, 0, width, 1);
    EXPECT_EQ(target.At(0, 0, 2), 100);
    EXPECT_EQ(target.At(1, 0, 2), 100);
    EXPECT_EQ(target.At(2, 0, 2), 100);
    EXPECT_TRUE(target.GuardIntact());
}

// pixman's ways are built with the benchmarks only.
#if GLIMMERPANE_REFERENCE

struct MethodCase {
    PixmanMethod method;
    Scale scale;
};

class ResamplePixmanFilter : public testing::TestWithParam<MethodCase> {};

// pixman's filters round positions and weights, so on a smooth image they stay near the
// loop; a wrong offset or clip would show as large differences.
TEST_P(ResamplePixmanFilter, StaysNearTheLoopOnASmoothImage) {
    MethodCase c = GetParam();
    const Scale& s = c.scale;
    Canvas source(s.sourceWidth, s.sourceHeight);
    for (int32 y = 0; y < s.sourceHeight; ++y)
        for (int32 x = 0; x < s.sourceWidth; ++x)
            for (int ch = 0; ch < 4; ++ch)
                source.At(x, y, ch) =
                    uint8(30 + x * 150 / s.sourceWidth + y * 50 / s.sourceHeight + ch * 5);
    Canvas loop(9, 7, 2), pixman(9, 7, 2);
    ASSERT_TRUE(ResampleWith(ResampleMethod::kSeparable, source.Rows(), loop.Rows(), -3, -2,
                             s.width, s.height));
    ASSERT_TRUE(
        ResampleWithPixman(c.method, source.Rows(), pixman.Rows(), -3, -2, s.width, s.height));
    EXPECT_TRUE(pixman.GuardIntact());
    for (int32 y = 0; y < 7; ++y)
        for (int32 x = 0; x < 9; ++x)
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_NEAR(pixman.At(x, y, ch), loop.At(x, y, ch), 3) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Methods, ResamplePixmanFilter,
                         testing::Values(MethodCase{PixmanMethod::kBilinear, {8, 6, 24, 18}},
                                         MethodCase{PixmanMethod::kConvolution, {8, 6, 24, 18}},
                                         MethodCase{PixmanMethod::kConvolution, {64, 48, 16, 12}},
                                         MethodCase{PixmanMethod::kConvolution, {64, 6, 16, 18}}),
                         [](const testing::TestParamInfo<MethodCase>& info) {
                             const char* method = info.param.method == PixmanMethod::kBilinear
                                                      ? "Bilinear "
                                                      : "Convolution ";
                             return ParamName(method + testing::PrintToString(info.param.scale));
                         });

#endif

}  // namespace

namespace {

// The memory a target takes for its redraws is enough for any source, at the extreme ratios
// and on both paths of bands, and the picture is the one drawn with memory from the heap, the
// first time and when the next redraw is paced to fewer threads.
TEST(RedrawMemoryTest, EnoughForEverySourceAndTheSamePicture) {
    struct Case {
        int32 sourceWidth, sourceHeight, width, height;
    };
    const std::vector<Case> cases = {
        {65535, 1, 1, 1},  // every source pixel into one
        {1, 65535, 7, 3},  // fewer rows than bands: bands of columns
        {65535, 3, 640, 480}, {3000, 2000, 640, 480}, {1920, 1080, 3840, 2160},
        {2, 2, 65500, 1},     {5, 9000, 3, 8},        {640, 480, 641, 479},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight) + " to " +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        Canvas source(c.sourceWidth, c.sourceHeight);
        source.FillPattern(uint32(c.width));
        Canvas heap(c.width, c.height), reserved(c.width, c.height);
        ASSERT_TRUE(Resample(source.Rows(), heap.Rows(), 0, 0, c.width, c.height));
        RedrawMemory memory(c.width, c.height, 65535);
        ASSERT_TRUE(memory.IsValid());
        ASSERT_TRUE(Resample(source.Rows(), reserved.Rows(), 0, 0, c.width, c.height, &memory));
        EXPECT_TRUE(std::memcmp(&heap.At(0, 0, 0), &reserved.At(0, 0, 0),
                                size_t(c.width) * c.height * 4) == 0);
        // Again after a pause, as a stream's next frame: paced to fewer threads, the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Canvas paced(c.width, c.height);
        ASSERT_TRUE(Resample(source.Rows(), paced.Rows(), 0, 0, c.width, c.height, &memory));
        EXPECT_TRUE(std::memcmp(&heap.At(0, 0, 0), &paced.At(0, 0, 0),
                                size_t(c.width) * c.height * 4) == 0);
    }
}

// Memory that is short by a little makes the redraw refuse, drawing nothing, never throw.
TEST(RedrawMemoryTest, TooLittleDrawsNothing) {
    Canvas source(3000, 2000);
    source.FillPattern(7);
    Canvas target(640, 480);
    target.Fill({kSentinel, kSentinel, kSentinel, kSentinel});
    RedrawMemory tiny(1, 1, 1);
    ASSERT_TRUE(tiny.IsValid());
    EXPECT_FALSE(Resample(source.Rows(), target.Rows(), 0, 0, 640, 480, &tiny));
    EXPECT_EQ(target.At(320, 240, 1), kSentinel);
}

}  // namespace
