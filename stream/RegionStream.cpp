#include "RegionStream.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include <Region.h>
#include <Screen.h>

#include "FramePipeline.h"
#include "RegionParts.h"
#include "SnapshotFailure.h"
#include "StreamResponse.h"
#include "StreamTiming.h"

using stream_timing::Clock;
using stream_timing::kKeepAlive;
using stream_timing::kLongest;
using stream_timing::kSizeChangesInARow;
using stream_timing::MicrosecondsUntil;

void StreamRegions(const StreamOptions& options, ResponseSink& output, bool* streaming) {
    const Clock::time_point end = Clock::now() + kLongest;
    const Clock::duration interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
        options.framesPerSecond;
    BScreen screen(B_MAIN_SCREEN_ID);
    // Held to the screen's size when the stream starts; a screen that is unreachable here fails
    // at its first read.
    const BRect frame = screen.Frame();
    const SnapshotOptions size =
        HeldToScreen(options.size, int32(frame.Width()) + 1, int32(frame.Height()) + 1);
    std::unique_ptr<FramePipeline> pipeline;
    std::unique_ptr<RegionParts> regions(new (std::nothrow) RegionParts);
    if (regions == nullptr)
        throw SnapshotFailure("can not get sccreen shot");
    Clock::time_point lastFrame = Clock::now();
    Clock::time_point lastPart = lastFrame;
    // The first wait starts watching and reports everything as changed.
    bigtime_t timeout = 0;
    for (;;) {
        uint32 changes = 0;
        BRegion damaged;
        const status_t waited = screen.WaitForChange(timeout, &changes, &damaged);
        if (waited != B_OK && waited != B_TIMED_OUT)
            throw SnapshotFailure("can not get sccreen shot");

        // Something changed: a new frame, at a new size when the screen's changed. Nothing did:
        // the keep-alive, once there is a picture.
        const bool fresh = waited == B_OK || pipeline == nullptr;
        if (fresh) {
            // The rate counts from the start of each frame's work, not its end.
            lastFrame = Clock::now();
            bool remake = pipeline == nullptr || (changes & B_SCREEN_FRAME_CHANGED) != 0;
            for (int sizeChanges = 0;; sizeChanges++, remake = true) {
                if (remake) {
                    pipeline.reset();
                    pipeline.reset(new (std::nothrow) FramePipeline(screen, size));
                    if (pipeline == nullptr)
                        throw SnapshotFailure("can not get sccreen shot");
                    regions->Restart(*pipeline);
                }
                if (RegionParts::Read(*pipeline, screen, damaged))
                    break;
                // The screen took another size under the read: again at that size.
                if (sizeChanges + 1 == kSizeChangesInARow)
                    throw SnapshotFailure("can not get sccreen shot");
            }
            regions->Compare(*pipeline);
        }
        if (!*streaming) {
            if (!WriteStreamHeader(output))
                return;
            *streaming = true;
        }
        // A frame with nothing changed in the picture sends nothing, and the keep-alive counts
        // from the last part that went.
        bool wrote = true;
        if (!(fresh ? regions->WriteChanges(output, *pipeline, &wrote)
                    : RegionParts::WriteKeepAlive(output, *pipeline)))
            return;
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
}
