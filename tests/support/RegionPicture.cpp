#include "RegionPicture.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

std::vector<unsigned char> DecodeBlocks(const std::string& jpeg, int* width, int* height) {
    tjhandle decoder = tjInitDecompress();
    std::vector<unsigned char> rgb;
    int subsampling = 0, colours = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(decoder, bytes, jpeg.size(), width, height, &subsampling, &colours) ==
        0) {
        rgb.resize(size_t(*width) * size_t(*height) * 3);
        if (tjDecompress2(decoder, bytes, jpeg.size(), rgb.data(), *width, 0, *height, TJPF_RGB,
                          TJFLAG_FASTUPSAMPLE) != 0)
            rgb.clear();
    }
    tjDestroy(decoder);
    if (rgb.empty())
        throw std::runtime_error("not a JPEG");
    return rgb;
}

namespace {

struct Place {
    int x = 0, y = 0, width = 0, height = 0;
};

Place PlaceOf(const StreamPart& part) {
    Place place;
    char comma1 = 0, comma2 = 0, comma3 = 0;
    std::istringstream in(part.headers.at("x-region"));
    in >> place.x >> comma1 >> place.y >> comma2 >> place.width >> comma3 >> place.height;
    if (!in || comma1 != ',' || comma2 != ',' || comma3 != ',')
        throw std::runtime_error("no region in " + part.headers.at("x-region"));
    return place;
}

}  // namespace

RegionPicture::RegionPicture(const StreamPart& whole) {
    const Place place = PlaceOf(whole);
    fRgb = DecodeBlocks(whole.body, &fWidth, &fHeight);
    if (place.x != 0 || place.y != 0 || place.width != fWidth || place.height != fHeight)
        throw std::runtime_error("a first part of " + whole.headers.at("x-region") +
                                 ", not the whole picture");
}

void RegionPicture::Draw(const StreamPart& part) {
    const Place place = PlaceOf(part);
    if (place.width == 0)
        return;
    int width = 0, height = 0;
    const std::vector<unsigned char> rgb = DecodeBlocks(part.body, &width, &height);
    if (place.x < 0 || place.y < 0 || place.x + place.width > fWidth ||
        place.y + place.height > fHeight || width != place.width || height != place.height)
        throw std::runtime_error("a part of " + std::to_string(width) + "x" +
                                 std::to_string(height) + " at " + part.headers.at("x-region"));
    for (int row = 0; row < height; row++)
        std::copy_n(rgb.begin() + ptrdiff_t(row) * width * 3, width * 3,
                    fRgb.begin() + (ptrdiff_t(place.y + row) * fWidth + place.x) * 3);
}

std::string PictureDifference(const std::vector<unsigned char>& a,
                              const std::vector<unsigned char>& b) {
    if (a.size() != b.size())
        return "pictures of other sizes";
    int most = 0;
    size_t differ = 0;
    for (size_t i = 0; i < a.size(); i++) {
        const int difference = std::abs(int(a[i]) - int(b[i]));
        most = std::max(most, difference);
        differ += difference > 0;
    }
    if (differ == 0)
        return "";
    return std::to_string(differ) + " channels differ, at most by " + std::to_string(most);
}
