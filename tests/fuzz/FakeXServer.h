#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// The X server's side of a conversation, made up by a test or a fuzz target: the connection
// setup it sends, and whatever it chooses to answer each request with. Little-endian, as the
// client on this machine asks for.

// Builds a message byte by byte.
class XMessage {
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

constexpr uint32_t kFakeRoot = 0x100;

// What the setup says of its one screen; the defaults are a plain 24-bit TrueColor screen of
// 32-bit pixels, as Xvfb's.
struct FakeSetup {
    uint16_t width = 1;
    uint16_t height = 1;
    uint8_t depth = 24;
    uint8_t bitsPerPixel = 32;
    uint8_t scanlinePad = 32;
    uint8_t visualClass = 4;  // TrueColor
    uint32_t masks[3] = {0xff0000, 0xff00, 0xff};
    bool msbFirst = false;
    // Bits that make the counts lie about the bytes that follow: a second screen or format,
    // the root visual missing, more depths or visuals, a short length.
    uint8_t lies = 0;
};

std::string SetupBytes(const FakeSetup& setup);

// The whole of bytes sent on fd, or size bytes received into bytes; false when the peer went
// first.
bool SendAll(int fd, const std::string& bytes);
bool ReceiveAll(int fd, uint8_t* bytes, size_t size);

// A reply's first 32 bytes, its length set by Finish.
XMessage ReplyHead(uint16_t sequence);
// Sets the reply's length from its size.
std::string Finish(XMessage reply);
std::string ErrorBytes(uint8_t code, uint16_t sequence);

// One request as the client sent it, its length word included.
struct XRequest {
    uint8_t opcode;
    uint8_t minor;
    uint16_t sequence;
    std::string bytes;
};

// Opcodes of the core protocol the fakes answer.
enum : uint8_t {
    kChangeWindowAttributes = 2,
    kGetGeometry = 14,
    kGrabServer = 36,
    kUngrabServer = 37,
    kQueryPointer = 38,
    kGetImage = 73,
    kQueryExtension = 98,
};

// Serves one client on fd: takes its handshake, answers it with setup() (nothing, for an empty
// string: the connection closes), then hands every request to answer and sends what it
// returns, until answer sets *stop (then silent until the client goes) or the client goes.
void ServeX(int fd, const std::function<std::string()>& setup,
            const std::function<std::string(const XRequest&, bool* stop)>& answer);

// A display of its own at a socket path in a fresh directory, which DISPLAY may name: each
// client that connects is served by ServeX in turn, on a thread of the object's.
class FakeXDisplay {
public:
    using Setup = std::function<std::string()>;
    using Answer = std::function<std::string(const XRequest&, bool* stop)>;

    FakeXDisplay(Setup setup, Answer answer);
    ~FakeXDisplay();
    FakeXDisplay(const FakeXDisplay&) = delete;
    FakeXDisplay& operator=(const FakeXDisplay&) = delete;

    const std::string& Display() const { return fPath; }

private:
    std::string fDirectory;
    std::string fPath;
    int fListener = -1;
    int fWake[2] = {-1, -1};
    std::thread fThread;
};
