#include "ScreenCapture.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A backend whose frames are of the size it is told, whatever area is asked: a screen that
// has shrunk since the area was worked out gives less.
class ShrunkCapture : public ScreenCapture {
public:
    ShrunkCapture(int32 width, int32 height) : fWidth(width), fHeight(height) {}

    status_t InitCheck() const override { return B_OK; }
    bool IsAlive() const override { return true; }
    int32 Width() const override { return fWidth; }
    int32 Height() const override { return fHeight; }

    status_t Capture(const CaptureArea&, bool, PixelFrame* frame) override {
        const int64 bytesPerRow = int64(fWidth) * 4;
        frame->memory = MappedBytes::ForFrame(size_t(bytesPerRow) * size_t(fHeight),
                                              MappedBytes::Contents::kUnspecified);
        if (frame->memory.Data() == nullptr)
            return B_NO_MEMORY;
        std::memset(frame->memory.Data(), 0x5a, size_t(bytesPerRow) * size_t(fHeight));
        frame->bits = frame->memory.Data();
        frame->bytesPerRow = bytesPerRow;
        frame->width = fWidth;
        frame->height = fHeight;
        return B_OK;
    }

private:
    int32 fWidth, fHeight;
};

// The plain capture into rows copies no more than the frame holds: a frame of another size
// than the area is refused, the rows left as they were.
TEST(ScreenCaptureTest, CaptureIntoRefusesAFrameOfAnotherSize) {
    struct Case {
        int32 width, height;
    };
    for (const Case& frame : {Case{40, 30}, Case{64, 20}, Case{20, 48}}) {
        SCOPED_TRACE(std::to_string(frame.width) + "x" + std::to_string(frame.height));
        ShrunkCapture capture(frame.width, frame.height);
        std::vector<uint8> bits(64 * 48 * 4, 0x11);
        errno = 0;
        EXPECT_EQ(capture.CaptureInto({0, 0, 64, 48}, false, {bits.data(), 64 * 4, 64, 48}),
                  B_BAD_VALUE);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(bits, std::vector<uint8>(bits.size(), 0x11));
    }
    ShrunkCapture same(64, 48);
    std::vector<uint8> bits(64 * 48 * 4, 0x11);
    ASSERT_EQ(same.CaptureInto({0, 0, 64, 48}, false, {bits.data(), 64 * 4, 64, 48}), B_OK);
    EXPECT_EQ(bits, std::vector<uint8>(bits.size(), 0x5a));
}

}  // namespace
