#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DecodedJpeg.h"
#include "Process.h"
#include "XvfbServer.h"

// A test with an Xvfb of its own, started on demand and ended with the test however it ends.
class ScreenTest : public testing::Test {
protected:
    // Starts the server with one screen and an invisible cursor on it.
    void StartServer(int width, int height, int depth = 24,
                     const std::vector<std::string>& options = {});

    // Starts a server and makes the quadrant picture its screen.
    void StartWithQuadrants(int width, int height, int depth = 24,
                            const std::vector<std::string>& options = {});

    const std::string& Display() const { return fServer->Display(); }

    // Runs the program against the server.
    Outcome Run(const std::vector<std::string>& words) const;

    // Runs the program, checks that it wrote the header block and a JPEG and exited with 0, and
    // decodes the JPEG; throws when there is none.
    DecodedJpeg Capture(const std::vector<std::string>& words) const;

private:
    std::unique_ptr<XvfbServer> fServer;
};

// Checks that the program wrote the header block and a JPEG, nothing on standard error, and
// exited with 0, and decodes the JPEG; throws when there is none.
DecodedJpeg ImageIn(const Outcome& outcome);

// Runs the program with DISPLAY set to the name given, the variables given, and XAUTHORITY
// naming the tests' cookie unless they name one.
Outcome RunOnDisplay(const std::string& display, const std::vector<std::string>& words,
                     const std::vector<std::string>& more = {});

// Whether out is the error page for the message, whatever the one-line description after it.
testing::AssertionResult IsErrorPage(const std::string& out, const std::string& message);
