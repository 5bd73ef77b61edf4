#pragma once

#include <vector>

#include "DecodedJpeg.h"
#include "XClient.h"

// Four flat quadrants with a white square in the top left one, scaled to the screen: every
// quadrant has its own colour and the square is off centre, so a crop, a flip, a shift or a
// wrong scale all change what some point of the picture shows.
class QuadrantPicture {
public:
    static constexpr Rgb kTopLeft{230, 40, 40};
    static constexpr Rgb kTopRight{40, 200, 60};
    static constexpr Rgb kBottomLeft{40, 60, 220};
    static constexpr Rgb kBottomRight{240, 220, 40};
    static constexpr Rgb kMarker{255, 255, 255};

    QuadrantPicture(int width, int height);

    // Makes the picture the background of the client's root window.
    void Paint(XClient& client) const;

    // The colour at a point of the screen.
    Rgb At(int x, int y) const;

    // Checks, on a grid over the whole image, that each point shows the picture's colour at the
    // matching point of the screen; points near an edge of the picture are left out.
    void ExpectShownIn(const DecodedJpeg& image, int tolerance) const;

private:
    int fWidth, fHeight;
    int fMarkerLeft, fMarkerTop, fMarkerRight, fMarkerBottom;
};
