#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HugePagePool.h"
#include "QuadrantPicture.h"
#include "RootCursor.h"
#include "ScreenTest.h"

namespace {

constexpr int kTolerance = 24;

using SharedMemoryTest = ScreenTest;

// With huge pages reserved the screen is read through shared memory; from a server without
// MIT-SHM it is read in strips, with no sign of the attempt. Either way the response is the
// whole screen with its cursor, at its own size and redrawn.
TEST_F(SharedMemoryTest, HugePagesReservedWithAndWithoutTheExtension) {
    HugePagePool pool(64);
    if (!pool.Reserved())
        GTEST_SKIP() << "only root can reserve huge pages";
    const SquareCursor cursor{16, 5, 7, {255, 0, 255}};
    for (const auto& options :
         std::vector<std::vector<std::string>>{{}, {"-extension", "MIT-SHM"}}) {
        SCOPED_TRACE(options.empty() ? "MIT-SHM" : "no MIT-SHM");
        StartWithQuadrants(640, 480, 24, options);
        {
            XClient client(Display());
            SetRootCursor(client, cursor);
            WarpPointer(client, 480, 120);
        }
        DecodedJpeg image = Capture({});
        ASSERT_EQ(image.Width(), 640);
        ASSERT_EQ(image.Height(), 480);
        const int centreX = 480 - cursor.hotX + cursor.size / 2;
        const int centreY = 120 - cursor.hotY + cursor.size / 2;
        EXPECT_TRUE(Near(image.At(centreX, centreY), cursor.colour, kTolerance))
            << Describe(image.At(centreX, centreY));
        DecodedJpeg redrawn = Capture({"320", "240"});
        ASSERT_EQ(redrawn.Width(), 320);
        QuadrantPicture(640, 480).ExpectShownIn(redrawn, kTolerance);
    }
}

}  // namespace
