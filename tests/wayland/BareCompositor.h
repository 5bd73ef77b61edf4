#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct wl_display;

// One of several outputs of a bare compositor: its place in the layout (told in its geometry),
// its mode, and the colour its frames are filled with, as in BareScreencopy.
struct BareOutput {
    int32_t x = 0, y = 0;
    int32_t width = 640, height = 480;
    uint32_t pixel = 0x00c83c28;
};

// What a bare compositor with screencopy says of its one output and of each frame of it, true
// or not. A frame is filled with one colour wherever the client's buffer has room.
struct BareScreencopy {
    int32_t transform = 0;  // sent in the output's geometry
    int32_t modeWidth = 640, modeHeight = 480;
    // The frame's buffer offer.
    uint32_t format = 1;  // WL_SHM_FORMAT_XRGB8888
    uint32_t width = 640, height = 480, stride = 640 * 4;
    uint32_t flags = 0;
    // The colour, as the buffer holds it: 0xRRGGBB in XRGB8888.
    uint32_t pixel = 0x00c83c28;
    // When not 0, the colour of the buffer's lower half, as stored (the upper half shown, for
    // a frame flagged bottom rows first).
    uint32_t lowerPixel = 0;
    // Right after the frame that makes this many copied is ready, the output's transform
    // becomes laterTransform, told in a geometry and a done event; never when negative.
    int changeAfter = -1;
    int32_t laterTransform = 0;
    // At each frame asked for, before its offer, the output turns a quarter (transform 1) or
    // back (0), told in a geometry and a done event; the offer has the mode's size.
    bool turnEachFrame = false;
    // Frames asked to be copied with damage are never answered: a screen that never changes,
    // seen by a client whose first such frame is not copied at once either.
    bool holdDamagedCopies = false;
    // When not empty, these outputs in this order in place of the one above, each offering
    // frames of its mode's size in XRGB8888 filled with its colour.
    std::vector<BareOutput> outputs;
};

// A Wayland compositor of the tests' own, in a thread of the test process, that offers what
// GNOME and KDE offer an ordinary client and no more: shared memory and an output, no
// screencopy. Or, made hostile, one that ends every client's connection with a protocol error
// as soon as it binds the output. Or one with screencopy that says what it is told to.
class BareCompositor {
public:
    enum class Kind { kWithoutScreencopy, kProtocolError };

    explicit BareCompositor(Kind kind);
    explicit BareCompositor(const BareScreencopy& screencopy);
    ~BareCompositor();
    BareCompositor(const BareCompositor&) = delete;
    BareCompositor& operator=(const BareCompositor&) = delete;

    // The absolute path of its socket.
    const std::string& Socket() const { return fSocket; }

    // An output of the compositor, as its handlers see it: the one of the script, or one of
    // its outputs.
    struct Output {
        BareCompositor* compositor;
        BareOutput place;
        bool placed;
    };

    // For its handlers.
    const BareScreencopy& Screencopy() const { return fScreencopy; }
    void FrameCopied();
    void FrameAsked();
    // Tells every client's output its transform now.
    void Turn(int32_t transform);

private:
    void Listen();
    void Run();

    wl_display* fDisplay = nullptr;
    std::string fDirectory;
    std::string fSocket;
    BareScreencopy fScreencopy;
    // Made before the globals that point into it, and never changed after.
    std::vector<Output> fOutputs;
    int fFramesCopied = 0;
    int fFramesAsked = 0;
    std::atomic<bool> fStopping{false};
    std::thread fThread;
};
