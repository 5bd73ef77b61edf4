#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DecodedJpeg.h"
#include "PhocServer.h"
#include "Process.h"
#include "SwayServer.h"

// The real wlroots compositors the Wayland cases run against.
enum class Compositor { kSway, kPhoc };

void PrintTo(Compositor compositor, std::ostream* out);

// A test with a headless compositor of its own, the one of its parameter, ended with the test
// however it ends; skipped, saying why, only when that compositor can not run here at all.
class CompositorTest : public testing::TestWithParam<Compositor> {
protected:
    void SetUp() override;

    // Sets HEADLESS-1 to width x height at the layout's origin, turned by transform (as sway
    // names it; phoc reads the names turning the other way), showing the quadrant picture
    // stretched over it, and waits until it is shown.
    // sway changes its output; phoc, which has no IPC, is started anew.
    void ShowQuadrants(int width, int height, const std::string& transform = "normal");

    // The absolute path of the compositor's socket.
    const std::string& Socket() const;
    // The compositor's process.
    pid_t Pid() const;

    // Runs the program against the compositor, with no DISPLAY.
    Outcome Run(const std::vector<std::string>& words) const;

    // Runs the program, checks that it wrote the header block and a JPEG and exited with 0, and
    // decodes the JPEG; throws when there is none.
    DecodedJpeg Capture(const std::vector<std::string>& words) const;

private:
    std::unique_ptr<SwayServer> fSway;
    std::unique_ptr<PhocServer> fPhoc;
};

// Runs the suite against each compositor, named by it.
#define INSTANTIATE_FOR_COMPOSITORS(suite)                                          \
    INSTANTIATE_TEST_SUITE_P(Compositors, suite,                                    \
                             testing::Values(Compositor::kSway, Compositor::kPhoc), \
                             [](const testing::TestParamInfo<Compositor>& info) {   \
                                 return testing::PrintToString(info.param);         \
                             })
