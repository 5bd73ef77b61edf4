#include "PngImage.h"

#include <png.h>

#include <memory>
#include <stdexcept>

namespace {

struct FreeImage {
    void operator()(png_image* image) const { png_image_free(image); }
};

}  // namespace

PngImage::PngImage(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::unique_ptr<png_image, FreeImage> reading(&image);
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        throw std::runtime_error("not a PNG: " + path + ": " + image.message);
    image.format = PNG_FORMAT_RGB;
    fWidth = int(image.width);
    fHeight = int(image.height);
    fPixels.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, fPixels.data(), 0, nullptr) == 0)
        throw std::runtime_error("can not read " + path + ": " + image.message);
}
