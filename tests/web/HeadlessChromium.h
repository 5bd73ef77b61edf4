#pragma once

#include <string>
#include <vector>

#include "Process.h"

// Debian's Chromium without a window, each run on a new empty profile in a directory removed
// with the object.
class HeadlessChromium {
public:
    HeadlessChromium();
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // The page's document once its scripts have run for the virtual time given.
    std::string DumpDom(const std::string& url, int virtualMilliseconds);

    // Writes a PNG of the page in a window of the size given, after the virtual time given.
    void Screenshot(const std::string& url, const std::string& file, int width, int height,
                    int virtualMilliseconds);

private:
    // Throws with what the browser printed when it fails or hangs.
    Outcome Run(std::vector<std::string> words);

    std::string fHome;
    int fRuns = 0;
};
