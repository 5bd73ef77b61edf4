#include "HeadlessChromium.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

// A browser that hangs is ended; a page load takes about a second.
constexpr const char* kTimeoutSeconds = "60";

}  // namespace

HeadlessChromium::HeadlessChromium() {
    char pattern[] = "/tmp/glimmerpane-chromium.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("can not make a directory for Chromium");
    fHome = pattern;
}

HeadlessChromium::~HeadlessChromium() {
    std::error_code ignored;
    std::filesystem::remove_all(fHome, ignored);
}

std::string HeadlessChromium::DumpDom(const std::string& url, int virtualMilliseconds) {
    return Run({"--virtual-time-budget=" + std::to_string(virtualMilliseconds), "--dump-dom", url})
        .out;
}

void HeadlessChromium::Screenshot(const std::string& url, const std::string& file, int width,
                                  int height, int virtualMilliseconds) {
    // Chromium ends with 0 even when it could not write the file, so only a new file counts.
    std::filesystem::remove(file);
    Outcome outcome = Run({"--virtual-time-budget=" + std::to_string(virtualMilliseconds),
                           "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                           "--hide-scrollbars", "--screenshot=" + file, url});
    if (!std::filesystem::exists(file))
        throw std::runtime_error("Chromium wrote no screenshot to " + file + ":\n" + outcome.err);
}

Outcome HeadlessChromium::Run(std::vector<std::string> words) {
    const std::string profile = fHome + "/profile-" + std::to_string(++fRuns);
    std::vector<std::string> command = {"--kill-after=5",
                                        kTimeoutSeconds,
                                        "/usr/bin/chromium",
                                        "--headless",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--user-data-dir=" + profile};
    // Its sandbox refuses to start as root.
    if (geteuid() == 0)
        command.push_back("--no-sandbox");
    command.insert(command.end(), words.begin(), words.end());
    Outcome outcome =
        RunProgram("/usr/bin/timeout", command, {"PATH=/usr/bin:/bin", "HOME=" + fHome});
    if (outcome.status != 0)
        throw std::runtime_error("Chromium failed (status " + std::to_string(outcome.status) +
                                 "):\n" + outcome.err);
    return outcome;
}
