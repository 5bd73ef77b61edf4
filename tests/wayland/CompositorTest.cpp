#include "CompositorTest.h"

#include "ScreenTest.h"
#include "WaylandTest.h"

void PrintTo(Compositor compositor, std::ostream* out) {
    *out << (compositor == Compositor::kSway ? "Sway" : "Phoc");
}

void CompositorTest::SetUp() {
    if (GetParam() == Compositor::kPhoc) {
        if (const std::string why = PhocServer::WhyUnavailable(); !why.empty())
            GTEST_SKIP() << "phoc can not run here: " << why;
        return;
    }
    try {
        fSway = std::make_unique<SwayServer>(std::vector<std::string>{});
    } catch (const SwayUnavailable& unavailable) {
        GTEST_SKIP() << "sway can not run here: " << unavailable.what();
    }
}

void CompositorTest::ShowQuadrants(int width, int height, const std::string& transform) {
    const bool quarter =
        transform.find("90") != std::string::npos || transform.find("270") != std::string::npos;
    const int shownWidth = quarter ? height : width, shownHeight = quarter ? width : height;
    // Drawn at the size shown, the picture is not stretched.
    const std::string png = QuadrantPng(shownWidth, shownHeight);
    if (fSway != nullptr) {
        const std::string picture = fSway->AddFile("quadrants.png", png);
        fSway->Command({"output", "HEADLESS-1", "resolution",
                        std::to_string(width) + "x" + std::to_string(height), "position", "0", "0",
                        "transform", transform});
        fSway->Command({"output", "HEADLESS-1", "bg", picture, "stretch"});
    } else {
        fPhoc.reset();
        fPhoc = std::make_unique<PhocServer>(PhocServer::Output{width, height, transform, png});
    }
    WaitForQuadrantsOn(Socket(), shownWidth, shownHeight);
}

pid_t CompositorTest::Pid() const {
    return fSway != nullptr ? fSway->Pid() : fPhoc->Pid();
}

const std::string& CompositorTest::Socket() const {
    if (fSway != nullptr)
        return fSway->Socket();
    if (fPhoc == nullptr)
        throw std::logic_error("phoc starts with the test's first ShowQuadrants");
    return fPhoc->Socket();
}

Outcome CompositorTest::Run(const std::vector<std::string>& words) const {
    return RunOnWayland(Socket(), words);
}

DecodedJpeg CompositorTest::Capture(const std::vector<std::string>& words) const {
    return ImageIn(Run(words));
}
