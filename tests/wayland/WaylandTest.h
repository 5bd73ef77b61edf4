#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DecodedJpeg.h"
#include "Process.h"
#include "QuadrantPicture.h"
#include "SwayServer.h"

// A test with a headless sway of its own, started before the test and ended with it however it
// ends; the test is skipped, saying why, only when sway can not run here at all.
class WaylandTest : public testing::Test {
protected:
    void SetUp() override;

    // Ends this sway and starts another.
    void RestartSway();

    // Sets HEADLESS-1 to width x height at the layout's origin, showing the quadrant picture
    // stretched over it, and waits until it is shown.
    void ShowQuadrants(int width, int height);

    SwayServer& Sway() { return *fSway; }

    // Runs the program with WAYLAND_DISPLAY naming the socket, and no DISPLAY.
    Outcome Run(const std::vector<std::string>& words) const;

    // Runs the program, checks that it wrote the header block and a JPEG and exited with 0, and
    // decodes the JPEG; throws when there is none.
    DecodedJpeg Capture(const std::vector<std::string>& words) const;

    // Waits until the whole main output, captured, is width x height and shows the quadrant
    // picture at the top left: the background is drawn by a client of sway's, after sway is up
    // and again after each change of the output. Fails the test when it does not come.
    void WaitForQuadrants(int width, int height) const;

private:
    std::unique_ptr<SwayServer> fSway;
};

// Runs the program (or the one given) with WAYLAND_DISPLAY set to the value given and the other
// variables, and XAUTHORITY naming the tests' cookie unless they name one.
Outcome RunOnWayland(const std::string& display, const std::vector<std::string>& words,
                     const std::vector<std::string>& more = {},
                     const char* program = GLIMMERPANE_PROGRAM);

// Waits until the whole main output of the compositor at socket, captured, is width x height
// and shows the quadrant picture at the top left. Fails the test when it does not come.
void WaitForQuadrantsOn(const std::string& socket, int width, int height);

// Writes the quadrant picture at width x height as a PNG file.
std::string QuadrantPng(int width, int height);

// Flat areas come back from the JPEG within this much of their colour.
constexpr int kTolerance = 24;
