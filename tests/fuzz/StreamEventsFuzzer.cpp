// The stream's watch for changes against a server that sends any events. The fake server
// answers the watch's requests (whether it has DAMAGE and XFixes and which versions, the
// pointer's place) as the input says, and before each answer sends events of the input's
// choosing in any order and count: DAMAGE notifications, XFixes cursor notifications, configure
// notifications of the root or of another window at any size, other core events, generic events
// with a tail, errors; or it goes silent or cuts an answer off. Whatever comes, each wait must
// end within its deadline with B_OK and only the changes there are, B_TIMED_OUT and none, or
// B_IO_ERROR; the screen's size stays one the server told, and never has a side of 0. The
// damage's rectangles, which the server gives anywhere and in any number, come back on the
// screen, at most as many as the watch holds, and none when the pixels did not change.
#include <sys/socket.h>
#include <unistd.h>

#include <Screen.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "Check.h"
#include "FakeXServer.h"
#include "FuzzInput.h"
#include "ScreenWatch.h"
#include "XConnection.h"

namespace {

// Short enough for many runs a second; a silent server costs one deadline.
constexpr int64_t kDeadlineMilliseconds = 30;
// The server always answers the setup at once: the handshake's deadline only stops a hang, and
// is long enough for a loaded machine not to make it one.
constexpr int64_t kHandshakeMilliseconds = 1000;
constexpr int kWaits = 6;
constexpr uint8_t kXFixesOpcode = 140, kXFixesEvent = 87;
constexpr uint8_t kDamageOpcode = 143, kDamageEvent = 91;
constexpr uint8_t kFetchRegion = 19;

using Input = FuzzInput;

// The sizes the server has told for its root, the setup's first; read by the client's thread
// once the server's is done.
class ToldSizes {
public:
    void Add(uint16_t width, uint16_t height) {
        std::lock_guard<std::mutex> hold(fLock);
        fSizes.insert({width, height});
    }
    bool Holds(int32_t width, int32_t height) {
        std::lock_guard<std::mutex> hold(fLock);
        return fSizes.count({uint16_t(width), uint16_t(height)}) != 0;
    }

private:
    std::mutex fLock;
    std::set<std::pair<uint16_t, uint16_t>> fSizes;
};

// One event, its fields that the watch reads from the input and the rest zeros.
std::string Event(Input& input, uint16_t sequence, ToldSizes& told) {
    XMessage m;
    const uint8_t kind = input.Byte() % 6;
    if (kind == 5) {
        // A generic event, its tail as long as it says.
        const uint8_t words = input.Byte() % 4;
        m.Byte(35);
        m.Byte(input.Byte());
        m.Word(sequence);
        m.Long(words);
        m.Bytes().resize(32 + 4 * size_t(words), '\0');
        return m.Bytes();
    }
    constexpr uint8_t kConfigureNotify = 22;
    const uint8_t type = kind == 0   ? kDamageEvent
                         : kind == 1 ? kXFixesEvent
                         : kind == 4 ? uint8_t(2 + input.Byte() % 33)
                                     : kConfigureNotify;
    m.Byte(type);
    m.Byte(input.Byte());
    m.Word(sequence);
    if (type == kConfigureNotify) {
        // Of the root, or of another window; at any size up to 64 x 64, 0 included.
        const uint32_t window = kind == 2 ? kFakeRoot : kFakeRoot + 1;
        const uint16_t width = input.Byte() % 65, height = input.Byte() % 65;
        m.Long(window);
        m.Long(window);
        m.Long(0);
        m.Word(0);
        m.Word(0);
        m.Word(width);
        m.Word(height);
        if (kind == 2 && width != 0 && height != 0)
            told.Add(width, height);
    } else {
        m.Long(kFakeRoot);
    }
    m.Bytes().resize(32, '\0');
    return m.Bytes();
}

std::string Answer(Input& input, const XRequest& request, bool* stop, ToldSizes& told) {
    std::string sent;
    for (uint8_t events = input.Byte() % 5; events > 0; events--)
        sent += Event(input, uint16_t(request.sequence - 1), told);
    const uint8_t action = input.Byte() % 16;
    if (action == 15) {
        *stop = true;  // silence from here on
        return sent;
    }
    // Every request may fail, those without a reply too: their errors come as events.
    if (action == 14)
        return sent + ErrorBytes(input.Byte() % 20, request.sequence);
    XMessage m = ReplyHead(request.sequence);
    if (request.opcode == kQueryExtension && request.bytes.size() >= 8) {
        uint16_t length;
        std::memcpy(&length, request.bytes.data() + 4, 2);
        const std::string name = request.bytes.substr(8, length);
        const bool present = action != 13;
        if (name == "DAMAGE" && present) {
            m.Bytes()[8] = 1;
            m.Bytes()[9] = char(kDamageOpcode);
            m.Bytes()[10] = char(kDamageEvent);
        } else if (name == "XFIXES" && present) {
            m.Bytes()[8] = 1;
            m.Bytes()[9] = char(kXFixesOpcode);
            m.Bytes()[10] = char(kXFixesEvent);
        }
    } else if ((request.opcode == kXFixesOpcode || request.opcode == kDamageOpcode) &&
               request.minor == 0) {
        m.SetLong(8, input.Byte() % 7);
        m.SetLong(12, input.Byte());
    } else if (request.opcode == kXFixesOpcode && request.minor == kFetchRegion) {
        // Rectangles anywhere, up to more than the watch holds; the extents say anything.
        m.SetLong(8, input.Byte() * 0x01010101u);
        m.SetLong(12, input.Byte() * 0x01010101u);
        for (int count = input.Byte() % 80; count > 0; count--) {
            m.Word(uint16_t(input.Byte() << 8 | input.Byte()));
            m.Word(uint16_t(input.Byte() << 8 | input.Byte()));
            m.Word(uint16_t(input.Byte() % 80));
            m.Word(uint16_t(input.Byte() % 80));
        }
    } else if (request.opcode == kQueryPointer) {
        m.Bytes()[1] = 1;
        m.SetLong(8, kFakeRoot);
        m.SetWord(16, input.Byte());
        m.SetWord(18, input.Byte());
    } else {
        // Requests without a reply: what came before, and nothing for the request itself.
        return sent;
    }
    std::string reply = Finish(m);
    if (action == 9) {
        // Cut off: the start of the reply, and then nothing.
        reply.resize(8 + input.Byte() % 24);
        *stop = true;
    }
    return sent + reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    FakeSetup setup;
    setup.width = uint16_t(1 + input.Byte() % 64);
    setup.height = uint16_t(1 + input.Byte() % 64);
    uint8_t timeouts[kWaits];
    for (uint8_t& timeout : timeouts) timeout = input.Byte() % 25;
    ToldSizes told;
    told.Add(setup.width, setup.height);

    int ends[2];
    Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "a socket pair");
    std::thread server([&] {
        ServeX(
            ends[1], [&] { return SetupBytes(setup); },
            [&](const XRequest& request, bool* stop) {
                return Answer(input, request, stop, told);
            });
        shutdown(ends[1], SHUT_RDWR);
    });

    const auto start = std::chrono::steady_clock::now();
    double longest = 0;
    {
        XConnection connection(ends[0], 0, kHandshakeMilliseconds);
        Check(connection.InitCheck() == B_OK, "the handshake of a plain setup");
        ScreenWatch watch(connection, kDeadlineMilliseconds);
        for (int wait = 0; wait < kWaits; wait++) {
            const int32_t width = watch.Width(), height = watch.Height();
            // Each wait as the capture gives it: a deadline of its own.
            connection.SetDeadline(kDeadlineMilliseconds);
            const auto began = std::chrono::steady_clock::now();
            uint32 changes = 0xffffffff;
            ScreenAreas damaged;
            const status_t status =
                watch.Wait(bigtime_t(timeouts[wait]) * 1000, &changes, &damaged);
            longest = std::max(
                longest,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
            connection.ClearDeadline();
            constexpr uint32 kAll =
                B_SCREEN_PIXELS_CHANGED | B_SCREEN_CURSOR_CHANGED | B_SCREEN_FRAME_CHANGED;
            Check(watch.Width() >= 1 && watch.Height() >= 1, "a screen of at least 1 x 1");
            Check(told.Holds(watch.Width(), watch.Height()), "a size the server told");
            if (status == B_OK) {
                Check(changes != 0 && (changes & ~kAll) == 0, "only the changes there are");
                Check(wait > 0 || changes == kAll, "everything changed at the start");
                const bool resized = watch.Width() != width || watch.Height() != height;
                Check(!resized || (changes & B_SCREEN_FRAME_CHANGED) != 0,
                      "a new size tells the frame changed");
                Check((changes & B_SCREEN_PIXELS_CHANGED) != 0 || damaged.Count() == 0,
                      "no damage without the pixels changed");
                Check(damaged.Count() <= ScreenAreas::kMost, "no more areas than are held");
                for (int32_t i = 0; i < damaged.Count(); i++) {
                    const CaptureArea& area = damaged.At(i);
                    Check(area.x >= 0 && area.y >= 0 && area.width > 0 && area.height > 0 &&
                              area.x + area.width <= watch.Width() &&
                              area.y + area.height <= watch.Height(),
                          "damage lies on the screen");
                }
            } else {
                Check(changes == 0, "no changes from a failed wait");
                Check(status == B_TIMED_OUT || status == B_IO_ERROR, "a failed wait says why");
                if (status == B_IO_ERROR)
                    break;
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    server.join();
    close(ends[1]);
    // A wait: its timeout, and a deadline for each round trip in it that does not come; plus
    // slack for a loaded machine.
    Check(longest < 1.5, "each wait ends within its timeout and deadline");
    Check(seconds < 5.0, "the waits end within their bounds");
    return 0;
}
