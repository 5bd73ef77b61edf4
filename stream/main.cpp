#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>

#include <Application.h>
#include <Screen.h>

#include "BoundedWriter.h"
#include "Deadline.h"
#include "Response.h"
#include "SharedSlots.h"
#include "SnapshotFailure.h"
#include "SourceLink.h"
#include "StreamOptions.h"
#include "StreamResponse.h"

namespace {

using Clock = std::chrono::steady_clock;

// A stream ends by itself after this long; the page asks again.
constexpr auto kLongest = std::chrono::hours(1);
// A frame that nothing newer has followed for a frame's time and this long goes once more:
// Chromium shows an <img>'s part only once the next part's headers have come, so a change on a
// still screen would otherwise wait for the keep-alive, 3 s. A screen that keeps changing gets
// no repeats.
constexpr auto kStillAfter = std::chrono::milliseconds(50);
// What the kernel may hold of the response toward the web server: little, so that the frame a
// slow client gets next is the newest, not one queued long ago.
constexpr int kOutputBuffer = 8192;
// Streams open at once among all of this user's runs, unless GLIMMERPANE_STREAMS says
// otherwise: each holds a web server's worker for as long as it runs, so the bound stays well
// below the server's workers (Apache's 150).
constexpr uint32 kStreams = 32;
// When a stream refused for the bound is told to ask again.
constexpr int kRetryAfterSeconds = 10;

// A socket toward the web server (mod_cgid) holds at most kOutputBuffer of the response; a
// pipe (mod_cgi) is left as it is.
void ShrinkOutputBuffer() {
    struct stat status;
    if (fstat(STDOUT_FILENO, &status) == 0 && S_ISSOCK(status.st_mode))
        setsockopt(STDOUT_FILENO, SOL_SOCKET, SO_SNDBUF, &kOutputBuffer, sizeof kOutputBuffer);
}

// A frame of regions as its parts, each with the parts of the frame still to come; the
// keep-alive as a part with no picture.
bool WriteRegionFrame(ResponseSink& output, const SourceFrame& frame) {
    if (frame.parts.empty())
        return WriteRegionPart(output, nullptr, 0, frame.screenWidth, frame.screenHeight, 0, 0, 0,
                               0, 0, frame.captureMs);
    for (size_t i = 0; i < frame.parts.size(); i++) {
        const SourceFramePart& part = frame.parts[i];
        if (!WriteRegionPart(output, frame.jpeg + part.offset, part.length, frame.screenWidth,
                             frame.screenHeight, part.x, part.y, part.width, part.height,
                             int32_t(frame.parts.size() - 1 - i), frame.captureMs))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    StreamOptions options = ParseStreamArguments(argc, argv);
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
    const Clock::duration repeatAfter =
        std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
            options.framesPerSecond +
        kStillAfter;
    bool streaming = false;
    try {
        // The source captures and encodes each frame once for every viewer of this screen at
        // this size and rate; this run copies the newest to its client, or with regions each frame
        // the source sends it. A source of the size asked for that runs was started with it, so it
        // was the screen's size held: attached at once.
        FileDescriptor source = AttachToRunningSource(options);
        if (source.Get() < 0) {
            // The size as a source is to serve it, before its key is made from it: asks held
            // to the same size share one source.
            if (options.size.scale) {
                const BScreen screen(B_MAIN_SCREEN_ID);
                if (!screen.IsValid())
                    throw SnapshotFailure("can not get sccreen shot");
                const BRect frame = screen.Frame();
                options.size =
                    HeldToScreen(options.size, int32(frame.Width()) + 1, int32(frame.Height()) + 1);
            }
            // No source, and no room for another capture of the display: refused as past the
            // bound on streams.
            source = AttachToSource(options, argc, argv);
            if (source.Get() < 0) {
                WriteBusyResponse(output, kRetryAfterSeconds);
                return 0;
            }
        }
        SourceFeed feed(std::move(source), options.regions);
        ShrinkOutputBuffer();
        uint64_t written = 0;
        // The frame written last, while it may go once more: the feed keeps its bytes until it
        // gives another frame.
        bool unrepeated = false;
        SourceFrame repeat;
        for (;;) {
            SourceEvent event =
                feed.Next(written, unrepeated ? std::min(end, Clock::now() + repeatAfter) : end);
            if (event.kind == SourceEvent::kNothing && unrepeated && Clock::now() < end) {
                event.kind = SourceEvent::kFrame;
                event.frame = repeat;
                unrepeated = false;
            } else if (event.kind == SourceEvent::kFrame && !options.regions) {
                unrepeated = !event.frame.again;
                repeat = event.frame;
            }
            if (event.kind == SourceEvent::kFrame) {
                const SourceFrame& frame = event.frame;
                if (!streaming) {
                    if (!WriteStreamHeader(output))
                        return 0;
                    streaming = true;
                }
                if (!(options.regions
                          ? WriteRegionFrame(output, frame)
                          : WriteFramePart(output, frame.jpeg, frame.length, frame.screenWidth,
                                           frame.screenHeight, frame.captureMs)))
                    return 0;
                written = frame.number;
                continue;
            }
            if (event.kind == SourceEvent::kFailure) {
                // The source's own lines for the operator, then its failure as this run's.
                if (!event.lines.empty()) {
                    const ssize_t logged =
                        write(STDERR_FILENO, event.lines.data(), event.lines.size());
                    (void)logged;
                }
                errno = event.error;
                throw SnapshotFailure(event.message);
            }
            // The source's longest life, or this run's, is over.
            if (!streaming)
                throw SnapshotFailure("can not get sccreen shot");
            break;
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
