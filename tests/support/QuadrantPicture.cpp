#include "QuadrantPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "RootCanvas.h"

namespace {

// Distance from v to the nearest of the edges.
double Clearance(double v, std::initializer_list<int> edges) {
    double nearest = 1e9;
    for (int edge : edges) nearest = std::min(nearest, std::fabs(v - edge));
    return nearest;
}

}  // namespace

QuadrantPicture::QuadrantPicture(int width, int height)
    : fWidth(width),
      fHeight(height),
      fMarkerLeft(width / 8),
      fMarkerTop(height / 8),
      fMarkerRight(width / 4),
      fMarkerBottom(height / 4) {}

void QuadrantPicture::Paint(XClient& client) const {
    RootCanvas canvas(client);
    int midX = fWidth / 2, midY = fHeight / 2;
    canvas.Fill(0, 0, midX, midY, kTopLeft);
    canvas.Fill(midX, 0, fWidth - midX, midY, kTopRight);
    canvas.Fill(0, midY, midX, fHeight - midY, kBottomLeft);
    canvas.Fill(midX, midY, fWidth - midX, fHeight - midY, kBottomRight);
    canvas.Fill(fMarkerLeft, fMarkerTop, fMarkerRight - fMarkerLeft, fMarkerBottom - fMarkerTop,
                kMarker);
    canvas.Show();
}

Rgb QuadrantPicture::At(int x, int y) const {
    if (x >= fMarkerLeft && x < fMarkerRight && y >= fMarkerTop && y < fMarkerBottom)
        return kMarker;
    bool left = x < fWidth / 2, top = y < fHeight / 2;
    if (top)
        return left ? kTopLeft : kTopRight;
    return left ? kBottomLeft : kBottomRight;
}

void QuadrantPicture::ExpectShownIn(const DecodedJpeg& image, int tolerance) const {
    const int steps = 24;
    double scaleX = double(fWidth) / image.Width(), scaleY = double(fHeight) / image.Height();
    // Resampling and JPEG blocks blur an edge over a few pixels on either side of the image.
    double marginX = std::max(4.0 * scaleX, 3.0), marginY = std::max(4.0 * scaleY, 3.0);
    int checked = 0;
    for (int i = 0; i < steps; i++) {
        for (int j = 0; j < steps; j++) {
            int x = std::min(image.Width() - 1, (image.Width() * (2 * i + 1)) / (2 * steps));
            int y = std::min(image.Height() - 1, (image.Height() * (2 * j + 1)) / (2 * steps));
            double sx = (x + 0.5) * scaleX, sy = (y + 0.5) * scaleY;
            if (Clearance(sx, {0, fMarkerLeft, fMarkerRight, fWidth / 2, fWidth}) < marginX ||
                Clearance(sy, {0, fMarkerTop, fMarkerBottom, fHeight / 2, fHeight}) < marginY)
                continue;
            Rgb expected = At(int(sx), int(sy));
            Rgb shown = image.At(x, y);
            EXPECT_TRUE(Near(shown, expected, tolerance))
                << "at (" << x << ", " << y << ") of " << image.Width() << "x" << image.Height()
                << ": " << Describe(shown) << ", the screen has " << Describe(expected) << " at ("
                << int(sx) << ", " << int(sy) << ")";
            checked++;
        }
    }
    // Only tiny images have hardly a point clear of every edge.
    if (image.Width() >= 48 && image.Height() >= 48) {
        EXPECT_GT(checked, steps * steps / 4);
    }
}
