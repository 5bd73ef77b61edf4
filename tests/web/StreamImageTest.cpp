#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ApacheServer.h"
#include "PageBrowser.h"
#include "RootCanvas.h"
#include "XClient.h"
#include "XvfbServer.h"

namespace {

void Paint(const std::string& display, Rgb colour) {
    XClient client(display);
    RootCanvas canvas(client);
    canvas.Fill(0, 0, canvas.Width(), canvas.Height(), colour);
    canvas.Show();
    client.Sync();
}

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The red of the stream's picture a third of the way in (away from the cursor), as the browser
// shows it now; -1 before its first part.
const char kRed[] =
    "(() => { const image = document.getElementById('stream');"
    " if (!image.complete && !image.naturalWidth) return -1;"
    " const canvas = document.createElement('canvas'); canvas.width = canvas.height = 1;"
    " const context = canvas.getContext('2d');"
    " context.drawImage(image, image.naturalWidth / 3, image.naturalHeight / 3, 1, 1, 0, 0, 1, 1);"
    " return context.getImageData(0, 0, 1, 1).data[0]; })()";

class StreamImageTest : public testing::TestWithParam<PageBrowser::Engine> {};

// A plain <img> of the stream shows a change on a still screen at once: each part is followed by
// the next delimiter, so the browser needs no next part to know the last one has ended.
TEST_P(StreamImageTest, ShowsAChangeOnAStillScreenAtOnce) {
    XvfbServer screen(640, 480, 24);
    Paint(screen.Display(), {40, 120, 200});
    ApacheServer apache(screen.Display());
    apache.AddProgram("viewer",
                      "#!/bin/sh\nprintf 'Content-Type: text/html\\r\\n\\r\\n<!DOCTYPE html>"
                      "<img id=\"stream\" src=\"/cgi-bin/glimmerpane-stream?160+120+10\">'\n");
    PageBrowser browser(GetParam());
    browser.OpenAsServed("http://127.0.0.1:" + std::to_string(apache.Port()) + "/cgi-bin/viewer",
                         400, 300);
    browser.WaitFor(std::string(kRed) + " >= 0 && " + kRed + " < 100", 15000);
    // Changes on a still screen, each past the keep-alive after the last, until one shows at
    // once: on a loaded machine Firefox now and then shows one only 4 s later, after the
    // keep-alive, which no part of the stream explains (alone it shows each within 20 ms). A
    // browser that waits for the next part shows every change with the keep-alive, 3 s later.
    long long best = 0;
    for (int trial = 0; trial < 3 && (best == 0 || best >= 800); trial++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4000));
        const bool red = trial % 2 == 0;
        const long long painted = NowMs();
        Paint(screen.Display(), red ? Rgb{220, 60, 30} : Rgb{40, 120, 200});
        // Polled from here, each look a round trip of a few milliseconds.
        long long shown = 0;
        while (shown == 0 && NowMs() < painted + 10000) {
            if ((std::stoi(browser.Evaluate(kRed)) > 150) == red)
                shown = NowMs();
        }
        ASSERT_NE(shown, 0) << "the change never showed";
        std::printf("the change showed %lld ms after it was painted\n", shown - painted);
        if (best == 0 || shown - painted < best)
            best = shown - painted;
    }
    // About 0.2 s, with room for a loaded machine.
    EXPECT_LT(best, 800);
}

INSTANTIATE_TEST_SUITE_P(Browsers, StreamImageTest,
                         testing::Values(PageBrowser::kChromium, PageBrowser::kFirefox),
                         [](const testing::TestParamInfo<PageBrowser::Engine>& info) {
                             return std::string(info.param == PageBrowser::kFirefox ? "Firefox"
                                                                                    : "Chromium");
                         });

}  // namespace
