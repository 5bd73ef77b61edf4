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
#if defined(__SANITIZE_ADDRESS__)
    // Seen every time: with the sanitized programs behind Apache, Firefox shows the change 4.0 s
    // late, where it shows the same programs' stream at once without Apache or unsanitized.
    if (GetParam() == PageBrowser::kFirefox)
        GTEST_SKIP()
            << "Firefox shows the sanitized stream behind Apache 4 s late; see the comment";
#endif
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
    // At rest, past the first keep-alive, and past the first seconds of the page, in which
    // Firefox shows a new part seconds late, whoever serves it.
    std::this_thread::sleep_for(std::chrono::milliseconds(8000));
    const long long painted = NowMs();
    Paint(screen.Display(), {220, 60, 30});
    // Polled from here, each look a round trip of a few milliseconds.
    long long shown = 0;
    while (shown == 0 && NowMs() < painted + 10000) {
        if (std::stoi(browser.Evaluate(kRed)) > 150)
            shown = NowMs();
    }
    ASSERT_NE(shown, 0) << "the change never showed";
    std::printf("the change showed %lld ms after it was painted\n", shown - painted);
    // About 0.2 s with room for a loaded machine; a browser that waits for the next part shows
    // it with the keep-alive, 3 s later.
    EXPECT_LT(shown - painted, 800);
}

INSTANTIATE_TEST_SUITE_P(Browsers, StreamImageTest,
                         testing::Values(PageBrowser::kChromium, PageBrowser::kFirefox),
                         [](const testing::TestParamInfo<PageBrowser::Engine>& info) {
                             return std::string(info.param == PageBrowser::kFirefox ? "Firefox"
                                                                                    : "Chromium");
                         });

}  // namespace
