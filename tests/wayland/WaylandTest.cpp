#include "WaylandTest.h"

#include <png.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "ErrorPage.h"
#include "ScreenTest.h"
#include "TestCookie.h"

namespace {

constexpr int kPictureTimeoutMs = 10000;

}  // namespace

std::string QuadrantPng(int width, int height) {
    const QuadrantPicture picture(width, height);
    std::vector<png_byte> pixels(size_t(width) * height * 3);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const Rgb colour = picture.At(x, y);
            png_byte* out = &pixels[(size_t(y) * width + x) * 3];
            out[0] = colour.r;
            out[1] = colour.g;
            out[2] = colour.b;
        }
    }
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("libpng can not size the picture");
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("libpng can not write the picture");
    bytes.resize(size);
    return bytes;
}

Outcome RunOnWayland(const std::string& display, const std::vector<std::string>& words,
                     const std::vector<std::string>& more, const char* program) {
    std::vector<std::string> environment{"WAYLAND_DISPLAY=" + display};
    environment.insert(environment.end(), more.begin(), more.end());
    // A sanitized build's settings reach the program too.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    return RunProgram(program, words, WithTestCookie(environment));
}

void WaylandTest::SetUp() {
    try {
        fSway = std::make_unique<SwayServer>(std::vector<std::string>{});
    } catch (const SwayUnavailable& unavailable) {
        GTEST_SKIP() << "sway can not run here: " << unavailable.what();
    }
}

void WaylandTest::RestartSway() {
    fSway.reset();
    fSway = std::make_unique<SwayServer>(std::vector<std::string>{});
}

void WaylandTest::ShowQuadrants(int width, int height) {
    const std::string picture = Sway().AddFile("quadrants.png", QuadrantPng(width, height));
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    Sway().Command({"output", "HEADLESS-1", "resolution", size, "position", "0", "0"});
    Sway().Command({"output", "HEADLESS-1", "bg", picture, "stretch"});
    WaitForQuadrants(width, height);
}

Outcome WaylandTest::Run(const std::vector<std::string>& words) const {
    return RunOnWayland(fSway->Socket(), words);
}

DecodedJpeg WaylandTest::Capture(const std::vector<std::string>& words) const {
    return ImageIn(Run(words));
}

void WaylandTest::WaitForQuadrants(int width, int height) const {
    WaitForQuadrantsOn(fSway->Socket(), width, height);
}

void WaitForQuadrantsOn(const std::string& socket, int width, int height) {
    const QuadrantPicture picture(width, height);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPictureTimeoutMs);
    std::string last = "nothing";
    while (std::chrono::steady_clock::now() < deadline) {
        Outcome outcome = RunOnWayland(socket, {});
        if (outcome.out.compare(0, kImageHeader.size(), kImageHeader) == 0) {
            DecodedJpeg image(outcome.out.substr(kImageHeader.size()));
            const int x = width * 3 / 8, y = height * 3 / 8;
            if (image.Width() == width && image.Height() == height &&
                Near(image.At(x, y), picture.At(x, y), kTolerance) &&
                Near(image.At(width - x, height - y), picture.At(width - x, height - y),
                     kTolerance))
                return;
            last = std::to_string(image.Width()) + "x" + std::to_string(image.Height()) + " with " +
                   Describe(image.At(x % image.Width(), y % image.Height()));
        } else {
            last = outcome.out.substr(0, 400);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the compositor did not show the " << width << "x" << height
                  << " picture; last capture: " << last;
}
