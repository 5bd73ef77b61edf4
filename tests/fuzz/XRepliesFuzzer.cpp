// The capture against a server that says anything. A fake server on the other end of a socket
// pair answers the connection's handshake with a setup built from the input (formats, screens,
// depths and visuals, their counts free to lie about the bytes that follow), then answers each
// request with what the input says: a reply with fields and data of its choosing (short, long
// or odd GetImage data, cursors of any size), an error, a reply cut off, silence, or a closed
// connection. Whatever it sends, the capture must end within its deadline with B_OK and a
// whole frame of the size asked for, or with a failure whose errno names a cause; so must the
// stream's read through a kept MIT-SHM segment after it, or give way to strips silently; memory
// stays in bounds (the sanitizers watch).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "Check.h"
#include "CursorOverlay.h"
#include "FakeXServer.h"
#include "FuzzInput.h"
#include "ScreenGrab.h"
#include "SharedGrab.h"
#include "XConnection.h"

namespace {

// Short enough for many runs a second; a silent server costs one deadline.
constexpr int64_t kDeadlineMilliseconds = 30;
constexpr uint8_t kXFixesOpcode = 140;

using Input = FuzzInput;

// The setup: one screen of the input's size, depth and visual, with counts that may lie.
std::string Setup(Input& input, uint16_t width, uint16_t height) {
    FakeSetup setup;
    setup.width = width;
    setup.height = height;
    setup.depth = input.Byte() % 33;
    setup.bitsPerPixel = uint8_t(1 << (input.Byte() % 6));
    setup.scanlinePad = uint8_t(8 << (input.Byte() % 3));
    setup.visualClass = input.Byte() % 6;
    for (uint32_t& mask : setup.masks) mask = input.Long();
    setup.lies = input.Byte();
    setup.msbFirst = input.Byte() & 1;
    return SetupBytes(setup);
}

// What one request gets.
std::string Answer(Input& input, const XRequest& request, bool* stop) {
    const uint8_t action = input.Byte() % 16;
    if (action == 15) {
        *stop = true;  // silence from here on
        return "";
    }
    if (action == 14)
        return ErrorBytes(input.Byte() % 20, request.sequence);
    XMessage m = ReplyHead(request.sequence);
    if (request.opcode == kQueryExtension) {
        m.Bytes()[8] = char(action != 13);  // present
        m.Bytes()[9] = char(kXFixesOpcode);
    } else if (request.opcode == kGetImage && request.bytes.size() >= 20) {
        uint16_t width, height;
        std::memcpy(&width, request.bytes.data() + 12, 2);
        std::memcpy(&height, request.bytes.data() + 14, 2);
        m.Bytes()[1] = char(input.Byte());  // depth
        // The data: as the rows need at four bytes a pixel, or more, less, or odd.
        size_t size = size_t(width) * height * 4;
        if (action == 12)
            size = size / 2;
        else if (action == 11)
            size += input.Byte();
        else if (action == 10)
            size = input.Word();
        for (size_t i = 0; i < size; i++) m.Byte(input.Filler(i));
        m.Pad();
    } else if (request.opcode == kXFixesOpcode && request.minor == 0) {
        m.SetLong(8, input.Byte() % 7);
        m.SetLong(12, input.Byte());
    } else if (request.opcode == kXFixesOpcode && request.minor == 4) {
        const uint16_t width = input.Byte(), height = input.Byte();
        m.SetWord(8, uint16_t(int16_t(input.Byte()) - 64));
        m.SetWord(10, uint16_t(int16_t(input.Byte()) - 64));
        m.SetWord(12, width);
        m.SetWord(14, height);
        m.SetWord(16, input.Byte());
        m.SetWord(18, input.Byte());
        // As many pixels as the size says, or fewer.
        size_t words = size_t(width) * height;
        if (action == 12)
            words = input.Byte();
        for (size_t i = 0; i < words; i++) m.Long(uint32_t(input.Filler(i)) * 0x01010101u);
    }
    std::string bytes = Finish(m);
    if (action == 9) {
        // Cut off: the start of the reply, and then nothing.
        bytes.resize(std::min<size_t>(bytes.size(), 8 + input.Byte()));
        *stop = true;
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    const uint16_t width = uint16_t(1 + input.Byte() % 200);
    const uint16_t height = uint16_t(1 + input.Byte() % 200);
    const bool cursor = input.Byte() & 1;

    int ends[2];
    Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "a socket pair");
    std::thread server([&] {
        ServeX(
            ends[1],
            [&]() -> std::string {
                if (input.Byte() == 0xff)
                    return "";  // closed at the handshake
                return Setup(input, width, height);
            },
            [&](const XRequest& request, bool* stop) { return Answer(input, request, stop); });
        shutdown(ends[1], SHUT_RDWR);
    });

    const auto start = std::chrono::steady_clock::now();
    {
        XConnection connection(ends[0], 0, kDeadlineMilliseconds);
        if (connection.InitCheck() == B_OK) {
            Check(connection.Width() == width && connection.Height() == height,
                  "the screen of the setup");
            const GrabArea area = {0, 0, width, height};
            PixelFrame frame;
            errno = 0;
            status_t status = GrabRoot(connection, area, &frame);
            if (status == B_OK && cursor)
                status = DrawCursor(connection, 0, 0, frame);
            if (status == B_OK) {
                Check(frame.bits != nullptr && frame.width == width && frame.height == height &&
                          frame.bytesPerRow >= int64_t(width) * 4,
                      "a whole frame of the size asked for");
                // Then the stream's way into the same rows, through a segment the server may
                // take, refuse or answer for with anything.
                KeptSegment segment;
                errno = 0;
                status = segment.Read(connection, area, frame);
                if (status == B_UNSUPPORTED || status == B_NO_MEMORY ||
                    status == B_MISMATCHED_VALUES)
                    Check(errno == 0 || !connection.IsAlive(), "the way back to strips is silent");
                else if (status != B_OK)
                    Check(errno == EPIPE || errno == ETIMEDOUT || errno == EPROTO || errno == EIO ||
                              errno == ENOMEM,
                          "a refused segment read says why");
            } else if (status == B_MISMATCHED_VALUES) {
                // BadMatch, after which the capture asks the screen's size.
                Check(frame.bits == nullptr && connection.IsAlive(), "nothing read, still up");
            } else {
                Check(errno == EPIPE || errno == ETIMEDOUT || errno == ENOTSUP || errno == EPROTO ||
                          errno == EIO || errno == ENOMEM,
                      "a failed capture says why");
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    server.join();
    close(ends[1]);
    // The connect's deadline and the capture's are one: at most one wait, plus slack for a
    // loaded machine.
    Check(seconds < 2.0, "the capture ends within its deadline");
    return 0;
}
