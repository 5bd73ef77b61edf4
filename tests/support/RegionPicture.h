#pragma once

#include <string>
#include <vector>

#include "StreamRun.h"

// A picture put together from a stream of regions' parts as the page draws them: each part's
// JPEG decoded, block by block from its own samples (the decoder's fast upsampling), so that a
// region decodes to the very pixels its blocks have in the whole picture's JPEG.
class RegionPicture {
public:
    // Of the first part, which is the whole picture. Throws when it is not.
    explicit RegionPicture(const StreamPart& whole);

    // Draws the part at its X-Region; nothing for a keep-alive. Throws when the region does not
    // lie within the picture or the JPEG is not of its size.
    void Draw(const StreamPart& part);

    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    // 8-bit RGB, row after row.
    const std::vector<unsigned char>& Rgb() const { return fRgb; }

private:
    int fWidth = 0, fHeight = 0;
    std::vector<unsigned char> fRgb;
};

// The JPEG decoded as RegionPicture decodes each part; throws when it is no JPEG.
std::vector<unsigned char> DecodeBlocks(const std::string& jpeg, int* width, int* height);

// How many channels of two pictures of one size differ, and by at most how much, for messages;
// "" when none does.
std::string PictureDifference(const std::vector<unsigned char>& a,
                              const std::vector<unsigned char>& b);
