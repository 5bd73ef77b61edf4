#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <Bitmap.h>
#include <View.h>

#include "ParamName.h"

namespace {

struct BoundsCase {
    BRect bounds;
    int32 width;  // 0: refused
    int32 height;
};

class BitmapCreateTest : public testing::TestWithParam<BoundsCase> {};

TEST_P(BitmapCreateTest, MakesOrRefuses) {
    const BoundsCase& c = GetParam();
    std::unique_ptr<BBitmap> bitmap(BBitmap::Create(c.bounds, B_RGB32, true, false));
    if (c.width == 0) {
        EXPECT_EQ(bitmap, nullptr);
        return;
    }
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), c.width);
    EXPECT_EQ(bitmap->Height(), c.height);
    EXPECT_EQ(bitmap->BytesPerRow(), c.width * 4);
    EXPECT_EQ(bitmap->ColorSpace(), B_RGB32);
    const uint8* bits = static_cast<const uint8*>(bitmap->Bits());
    EXPECT_EQ(bits[0], 0);
    EXPECT_EQ(bits[bitmap->BitsLength() - 1], 0);
}

constexpr float kLowest = -2147483648.0f;
constexpr float kHighest = 2147483647.0f;

INSTANTIATE_TEST_SUITE_P(
    Sizes, BitmapCreateTest,
    testing::Values(
        BoundsCase{BRect(0, 0, 0, 0), 1, 1}, BoundsCase{BRect(0, 0, 639, 479), 640, 480},
        BoundsCase{BRect(0, 0, 65499, 0), 65500, 1}, BoundsCase{BRect(0, 0, 0, 65499), 1, 65500},
        // 8192 x 8192 x 4 is exactly 256 MiB.
        BoundsCase{BRect(0, 0, 8191, 8191), 8192, 8192}, BoundsCase{BRect(0, 0, 8191, 8192), 0, 0},
        BoundsCase{BRect(0, 0, 65500, 9), 0, 0}, BoundsCase{BRect(0, 0, 16383, 16383), 0, 0},
        BoundsCase{BRect(0, 0, 99999, 99999), 0, 0}, BoundsCase{BRect(0, 0, -1, 479), 0, 0},
        BoundsCase{BRect(0, 0, 0, -1), 0, 0}, BoundsCase{BRect(0, 0, -6, -4), 0, 0},
        BoundsCase{BRect(0, 0, kLowest, kLowest), 0, 0},
        BoundsCase{BRect(0, 0, kHighest, kHighest), 0, 0}),
    [](const testing::TestParamInfo<BoundsCase>& info) {
        const BRect& b = info.param.bounds;
        return ParamName(std::to_string(int64_t(b.right)) + "x" +
                         std::to_string(int64_t(b.bottom)));
    });

// Memory running out gives null too, not an exception: under a 64 GiB address-space cap a run
// of 256 MiB bitmaps ends in null. (AddressSanitizer reserves more than that for itself.)
TEST(BitmapCreateTest, NullWhenMemoryRunsOut) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "an address-space cap does not work under AddressSanitizer";
#endif
    rlimit saved;
    getrlimit(RLIMIT_AS, &saved);
    rlimit capped = saved;
    capped.rlim_cur = rlim_t(1) << 36;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
    std::unique_ptr<BBitmap> bitmaps[300];
    int made = 0;
    for (auto& b : bitmaps) {
        b.reset(BBitmap::Create(BRect(0, 0, 8191, 8191), B_RGB32));
        if (!b)
            break;
        made++;
    }
    setrlimit(RLIMIT_AS, &saved);
    EXPECT_LT(made, 300);
}

// A view that counts how many of its kind are alive.
class CountedView : public BView {
public:
    explicit CountedView(BRect frame) : BView(frame, "", 0, 0) { sAlive++; }
    ~CountedView() override { sAlive--; }
    static int sAlive;
};

int CountedView::sAlive = 0;

// An attached view draws into its bitmap, one that is not draws nowhere, and the bitmap
// deletes the views it holds as it goes.
TEST(BitmapTest, OwnsItsViews) {
    std::unique_ptr<BBitmap> source(BBitmap::Create(BRect(0, 0, 3, 3), B_RGB32));
    ASSERT_NE(source, nullptr);
    auto* pixels = static_cast<uint32_t*>(source->Bits());
    for (int i = 0; i < 16; i++) pixels[i] = 0xff336699;
    {
        std::unique_ptr<BBitmap> bitmap(BBitmap::Create(BRect(0, 0, 3, 3), B_RGB32, true));
        ASSERT_NE(bitmap, nullptr);
        std::memset(bitmap->Bits(), 0, size_t(bitmap->BitsLength()));
        CountedView loose(bitmap->Bounds());
        loose.DrawBitmap(source.get(), source->Bounds(), loose.Bounds());
        EXPECT_EQ(static_cast<const uint32_t*>(bitmap->Bits())[5], 0u);

        auto* view = new CountedView(bitmap->Bounds());
        bitmap->AddChild(view);
        bitmap->AddChild(new CountedView(BRect(0, 0, 1, 1)));
        EXPECT_EQ(CountedView::sAlive, 3);
        view->DrawBitmap(source.get(), source->Bounds(), view->Bounds());
        const auto* drawn = static_cast<const uint32_t*>(bitmap->Bits());
        for (int y = 0; y < 4; y++)
            EXPECT_EQ(drawn[y * bitmap->BytesPerRow() / 4 + 3], 0xff336699u) << "row " << y;
    }
    EXPECT_EQ(CountedView::sAlive, 0);
}

}  // namespace
