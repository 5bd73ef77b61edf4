#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <new>
#include <thread>

#include <Application.h>
#include <Screen.h>

#include "BoundedWriter.h"
#include "Deadline.h"
#include "FramePipeline.h"
#include "RegionParts.h"
#include "Response.h"
#include "SharedSlots.h"
#include "SnapshotFailure.h"
#include "StreamOptions.h"
#include "StreamResponse.h"

namespace {

using Clock = std::chrono::steady_clock;

// With nothing new on screen the last frame goes again this often, so a viewer can tell a live
// stream from a dead one.
constexpr auto kKeepAlive = std::chrono::seconds(3);
// A stream ends by itself after this long; the page asks again.
constexpr auto kLongest = std::chrono::hours(1);
// A screen that changes its size under this many captures in a row, none of them sent, ends
// the stream.
constexpr int kSizeChangesInARow = 16;
// Streams open at once among all of this user's runs, unless GLIMMERPANE_STREAMS says
// otherwise: each holds a web server's worker and an X client for as long as it runs, so the
// bound stays well below both (Apache's 150 workers, an X server's 256 clients).
constexpr uint32 kStreams = 32;
// When a stream refused for the bound is told to ask again.
constexpr int kRetryAfterSeconds = 10;

bigtime_t MicrosecondsUntil(Clock::time_point moment) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(moment - Clock::now());
    return std::max<bigtime_t>(0, left.count());
}

}  // namespace

int main(int argc, char* argv[]) {
    const StreamOptions options = ParseStreamArguments(argc, argv);
    BApplication application("application/x-vnd.brackenmoor.glimmerpane-stream");
    // The response's writes hold SIGPIPE themselves; ignored for the whole stream too, a
    // standard error whose reader has gone (the operator's lines) can not end it either.
    std::signal(SIGPIPE, SIG_IGN);
    // The response goes to standard output, every write bounded, the description's flags left
    // as the web server made them.
    BoundedWriter output(STDOUT_FILENO);

    // Held until the stream ends; refused at once when the bound is reached. A bound that can
    // not be counted (no runtime directory, said on standard error) holds no stream back.
    SlotClaim stream;
    const status_t admitted =
        SlotClaim::Take("streams", BoundFromEnvironment("GLIMMERPANE_STREAMS", kStreams, 65536), 1,
                        Deadline::FromNow(0), &stream);
    if (admitted == B_TIMED_OUT) {
        WriteBusyResponse(output, kRetryAfterSeconds);
        return 0;
    }

    const Clock::time_point end = Clock::now() + kLongest;
    const Clock::duration interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
        options.framesPerSecond;
    bool streaming = false;
    try {
        BScreen screen(B_MAIN_SCREEN_ID);
        std::unique_ptr<FramePipeline> pipeline;
        // With "regions", each frame as the rectangles that changed.
        std::unique_ptr<RegionParts> regions;
        if (options.regions) {
            regions.reset(new (std::nothrow) RegionParts);
            if (regions == nullptr)
                throw SnapshotFailure("can not get sccreen shot");
        }
        Clock::time_point lastFrame = Clock::now();
        Clock::time_point lastPart = lastFrame;
        // The first wait starts watching and reports everything as changed.
        bigtime_t timeout = 0;
        for (;;) {
            uint32 changes = 0;
            const status_t waited = screen.WaitForChange(timeout, &changes);
            if (waited != B_OK && waited != B_TIMED_OUT)
                throw SnapshotFailure("can not get sccreen shot");

            // Something changed: a new frame, at a new size when the screen's changed. Nothing
            // did: the last frame again, once there is one.
            const bool fresh = waited == B_OK || pipeline == nullptr;
            if (fresh) {
                // The rate counts from the start of each frame's work, not its end.
                lastFrame = Clock::now();
                bool remake = pipeline == nullptr || (changes & B_SCREEN_FRAME_CHANGED) != 0;
                for (int sizeChanges = 0;; sizeChanges++, remake = true) {
                    if (remake) {
                        pipeline.reset();
                        pipeline.reset(new (std::nothrow) FramePipeline(screen, options.size));
                        if (pipeline == nullptr)
                            throw SnapshotFailure("can not get sccreen shot");
                        if (regions != nullptr)
                            regions->Restart(*pipeline);
                    }
                    if (regions != nullptr ? pipeline->Read(screen) : pipeline->Encode(screen))
                        break;
                    // The screen took another size under the read: again at that size.
                    if (sizeChanges + 1 == kSizeChangesInARow)
                        throw SnapshotFailure("can not get sccreen shot");
                }
                if (regions != nullptr)
                    regions->Compare(*pipeline);
            }
            if (!streaming) {
                if (!WriteStreamHeader(output))
                    return 0;
                streaming = true;
            }
            // A frame with nothing changed in the picture sends nothing, and the keep-alive
            // counts from the last part that went.
            bool wrote = true;
            if (regions != nullptr) {
                if (!(fresh ? regions->WriteChanges(output, *pipeline, &wrote)
                            : RegionParts::WriteKeepAlive(output, *pipeline)))
                    return 0;
            } else {
                const BRect frame = pipeline->ScreenFrame();
                if (!WriteFramePart(output, pipeline->Bytes(), pipeline->Length(),
                                    int32(frame.Width()) + 1, int32(frame.Height()) + 1))
                    return 0;
            }
            const Clock::time_point now = Clock::now();
            if (wrote)
                lastPart = now;
            if (now >= end)
                break;

            // Never faster than asked; then the next change, or the keep-alive's time.
            std::this_thread::sleep_until(lastFrame + interval);
            timeout = MicrosecondsUntil(std::min(lastPart + kKeepAlive, end));
        }
        WriteStreamEnd(output);
    } catch (const SnapshotFailure& failure) {
        if (streaming) {
            WriteLastPart(output, failure.Message());
        } else {
            WriteErrorPage(output, failure.Message());
            // As after the snapshot's page: standard error is standard output from here on.
            dup2(STDOUT_FILENO, STDERR_FILENO);
        }
    }
    return 0;
}
