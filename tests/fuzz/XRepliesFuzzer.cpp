// The capture against a server that says anything. A fake server on the other end of a socket
// pair answers the connection's handshake with a setup built from the input (formats, screens,
// depths and visuals, their counts free to lie about the bytes that follow), then answers each
// request with what the input says: a reply with fields and data of its choosing (short, long
// or odd GetImage data, cursors of any size), an error, a reply cut off, silence, or a closed
// connection. Whatever it sends, the capture must end within its deadline with B_OK and a
// whole frame of the size asked for, or with a failure whose errno names a cause; memory stays
// in bounds (the sanitizers watch).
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
#include "ScreenGrab.h"
#include "XConnection.h"

namespace {

// Short enough for many runs a second; a silent server costs one deadline.
constexpr int64_t kDeadlineMilliseconds = 30;
constexpr uint8_t kXFixesOpcode = 140;

class Input {
public:
    Input(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

    uint8_t Byte() {
        if (fSize == 0)
            return 0;
        fSize--;
        return *fData++;
    }
    uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }
    uint32_t Long() { return uint32_t(Word() | uint32_t(Word()) << 16); }
    // Bytes for data, repeated from what is left.
    uint8_t Filler(size_t at) const { return fSize == 0 ? uint8_t(at) : fData[at % fSize]; }

private:
    const uint8_t* fData;
    size_t fSize;
};

// Little-endian, as the client on this machine asks for.
class Message {
public:
    void Byte(uint8_t value) { fBytes += char(value); }
    void Word(uint16_t value) {
        Byte(uint8_t(value));
        Byte(uint8_t(value >> 8));
    }
    void Long(uint32_t value) {
        Word(uint16_t(value));
        Word(uint16_t(value >> 16));
    }
    void Pad() {
        while (fBytes.size() % 4 != 0) Byte(0);
    }
    void SetWord(size_t at, uint16_t value) {
        fBytes[at] = char(value);
        fBytes[at + 1] = char(value >> 8);
    }
    void SetLong(size_t at, uint32_t value) {
        SetWord(at, uint16_t(value));
        SetWord(at + 2, uint16_t(value >> 16));
    }
    std::string& Bytes() { return fBytes; }

private:
    std::string fBytes;
};

bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

bool ReceiveAll(int fd, uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = recv(fd, bytes, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

// The setup: one screen of the input's size, depth and visual, with counts that may lie.
std::string Setup(Input& input, uint16_t width, uint16_t height) {
    const uint8_t depth = input.Byte() % 33;
    const uint8_t bitsPerPixel = uint8_t(1 << (input.Byte() % 6));
    const uint8_t scanlinePad = uint8_t(8 << (input.Byte() % 3));
    const uint8_t visualClass = input.Byte() % 6;
    const uint32_t masks[3] = {input.Long(), input.Long(), input.Long()};
    const uint8_t lies = input.Byte();

    Message m;
    m.Byte(1);
    m.Byte(0);
    m.Word(11);
    m.Word(0);
    m.Word(0);  // the length, set below
    m.Long(0);
    m.Long(0x200000);
    m.Long(0x1fffff);
    m.Long(0);
    m.Word(4);  // vendor
    m.Word(0xffff);
    m.Byte(1 + (lies & 1));       // screens
    m.Byte(1 + (lies >> 1 & 1));  // formats
    m.Byte(input.Byte() & 1);     // image byte order
    m.Byte(0);
    m.Byte(32);
    m.Byte(32);
    m.Byte(8);
    m.Byte(255);
    m.Long(0);
    m.Bytes() += "fuzz";
    m.Byte(depth);
    m.Byte(bitsPerPixel);
    m.Byte(scanlinePad);
    m.Byte(0);
    m.Long(0);
    const uint32_t root = 0x100, visual = 0x21;
    m.Long(root);
    m.Long(0x20);
    m.Long(0xffffff);
    m.Long(0);
    m.Long(0);
    m.Word(width);
    m.Word(height);
    m.Word(300);
    m.Word(200);
    m.Word(1);
    m.Word(1);
    m.Long((lies & 4) ? 0x99 : visual);
    m.Byte(0);
    m.Byte(0);
    m.Byte(depth);
    m.Byte(1 + (lies >> 3 & 1));  // depths
    m.Byte(depth);
    m.Byte(0);
    m.Word(1 + (lies >> 4 & 3));  // visuals
    m.Long(0);
    m.Long(visual);
    m.Byte(visualClass);
    m.Byte(8);
    m.Word(256);
    m.Long(masks[0]);
    m.Long(masks[1]);
    m.Long(masks[2]);
    m.Long(0);
    // The length, in words after the first eight bytes: as it is, or short.
    const size_t words = (m.Bytes().size() - 8) / 4;
    m.SetWord(6, uint16_t((lies & 32) ? words - (lies >> 6) : words));
    return m.Bytes();
}

// A reply's first 32 bytes, its length field set later.
Message ReplyHead(uint16_t sequence) {
    Message m;
    m.Byte(1);
    m.Byte(0);
    m.Word(sequence);
    m.Long(0);
    for (int i = 0; i < 6; i++) m.Long(0);
    return m;
}

// What one request gets.
std::string Answer(Input& input, uint8_t opcode, uint8_t minor, uint16_t sequence,
                   const uint8_t* request, size_t length, bool* stop) {
    const uint8_t action = input.Byte() % 16;
    if (action == 15) {
        *stop = true;  // silence from here on
        return "";
    }
    if (action == 14) {
        Message error;
        error.Byte(0);
        error.Byte(input.Byte() % 20);
        error.Word(sequence);
        for (int i = 0; i < 7; i++) error.Long(0);
        return error.Bytes();
    }
    Message m = ReplyHead(sequence);
    constexpr uint8_t kQueryExtension = 98, kGetImage = 73;
    if (opcode == kQueryExtension) {
        m.Bytes()[8] = char(action != 13);  // present
        m.Bytes()[9] = char(kXFixesOpcode);
    } else if (opcode == kGetImage && length >= 20) {
        uint16_t width, height;
        std::memcpy(&width, request + 12, 2);
        std::memcpy(&height, request + 14, 2);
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
    } else if (opcode == kXFixesOpcode && minor == 0) {
        m.SetLong(8, input.Byte() % 7);
        m.SetLong(12, input.Byte());
    } else if (opcode == kXFixesOpcode && minor == 4) {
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
    m.SetLong(4, uint32_t((m.Bytes().size() - 32) / 4));
    if (action == 9) {
        // Cut off: the start of the reply, and then nothing.
        m.Bytes().resize(std::min<size_t>(m.Bytes().size(), 8 + input.Byte()));
        *stop = true;
    }
    return m.Bytes();
}

// The fake server: the handshake, then each request in turn until told to stop, or to close.
void Serve(int fd, Input& input, uint16_t width, uint16_t height) {
    uint8_t head[12];
    if (!ReceiveAll(fd, head, sizeof head))
        return;
    uint16_t nameLength, dataLength;
    std::memcpy(&nameLength, head + 6, 2);
    std::memcpy(&dataLength, head + 8, 2);
    std::string authority((nameLength + 3) / 4 * 4 + (dataLength + 3) / 4 * 4, '\0');
    if (!ReceiveAll(fd, reinterpret_cast<uint8_t*>(&authority[0]), authority.size()))
        return;
    if (input.Byte() == 0xff)
        return;  // closed at the handshake
    if (!SendAll(fd, Setup(input, width, height)))
        return;
    uint16_t sequence = 0;
    bool stop = false;
    while (!stop) {
        uint8_t request[4];
        if (!ReceiveAll(fd, request, sizeof request))
            return;
        uint32_t units = uint32_t(request[2] | request[3] << 8);
        std::string rest;
        if (units == 0) {
            uint8_t longer[4];
            if (!ReceiveAll(fd, longer, sizeof longer))
                return;
            std::memcpy(&units, longer, 4);
            rest.assign(longer, longer + 4);
            units = units > 0 ? units - 1 : 0;
        }
        std::string body(units > 0 ? size_t(units) * 4 - 4 : 0, '\0');
        if (!body.empty() && !ReceiveAll(fd, reinterpret_cast<uint8_t*>(&body[0]), body.size()))
            return;
        sequence++;
        std::string whole = std::string(reinterpret_cast<char*>(request), 4) + rest + body;
        const uint8_t opcode = request[0], minor = request[1];
        constexpr uint8_t kGrabServer = 36, kUngrabServer = 37;
        if (opcode == kGrabServer || opcode == kUngrabServer)
            continue;
        const std::string answer =
            Answer(input, opcode, minor, sequence, reinterpret_cast<const uint8_t*>(whole.data()),
                   whole.size(), &stop);
        if (!SendAll(fd, answer))
            return;
    }
    // Silent until the client goes.
    char byte;
    while (recv(fd, &byte, 1, 0) > 0) {
    }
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
        Serve(ends[1], input, width, height);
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
