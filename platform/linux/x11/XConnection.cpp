#include "XConnection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

// A closed standard descriptor is the next one a file is opened on, the connection's socket
// among them, and what is meant for standard output would then go to the server. Each closed
// one is opened on /dev/null instead. errno is left as it was: the error page describes it.
void HoldStandardDescriptors() {
    const int saved = errno;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int opened = open("/dev/null", O_RDWR);
        if (opened > fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
    errno = saved;
}

const char* DisplayFromEnvironment() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && display[0] != '\0' ? display : ":0";
}

const xcb_screen_t* NthScreen(const xcb_setup_t* setup, int number) {
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup); it.rem > 0;
         xcb_screen_next(&it), number--) {
        if (number == 0)
            return it.data;
    }
    return nullptr;
}

const xcb_visualtype_t* FindVisual(const xcb_screen_t* screen, xcb_visualid_t id) {
    for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(screen); depth.rem > 0;
         xcb_depth_next(&depth)) {
        for (xcb_visualtype_iterator_t visual = xcb_depth_visuals_iterator(depth.data);
             visual.rem > 0; xcb_visualtype_next(&visual)) {
            if (visual.data->visual_id == id)
                return visual.data;
        }
    }
    return nullptr;
}

const xcb_format_t* FindPixmapFormat(const xcb_setup_t* setup, uint8 depth) {
    for (xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0;
         xcb_format_next(&it)) {
        if (it.data->depth == depth)
            return it.data;
    }
    return nullptr;
}

}  // namespace

PipeSignalBlock::PipeSignalBlock() {
    sigset_t pipe, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigpending(&pending);
    fWasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &fPrevious);
}

PipeSignalBlock::~PipeSignalBlock() {
    sigset_t pipe, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (!fWasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const int saved = errno;
        const timespec now = {0, 0};
        sigtimedwait(&pipe, nullptr, &now);
        errno = saved;
    }
    pthread_sigmask(SIG_SETMASK, &fPrevious, nullptr);
}

XConnection::XConnection() : XConnection(DisplayFromEnvironment()) {}

XConnection::XConnection(const char* displayName) {
    HoldStandardDescriptors();
    PipeSignalBlock quiet;
    int screenNumber = 0;
    // xcb_connect hands back an object even when it fails; it must be disconnected all the same.
    fConnection.reset(xcb_connect(displayName, &screenNumber));
    if (fConnection == nullptr || !IsAlive())
        return;
    // Left on a standard descriptor only when /dev/null could not be opened: closed now, before
    // the response could go into it.
    if (xcb_get_file_descriptor(fConnection.get()) <= STDERR_FILENO) {
        fConnection.reset();
        return;
    }
    fStatus = ReadSetup(screenNumber);
}

bool XConnection::IsAlive() const {
    return fConnection != nullptr && xcb_connection_has_error(fConnection.get()) == 0;
}

status_t XConnection::ReadSetup(int screenNumber) {
    const xcb_setup_t* setup = xcb_get_setup(fConnection.get());
    const xcb_screen_t* screen = setup != nullptr ? NthScreen(setup, screenNumber) : nullptr;
    if (screen == nullptr)
        return B_NO_INIT;
    const xcb_visualtype_t* visual = FindVisual(screen, screen->root_visual);
    const xcb_format_t* format = FindPixmapFormat(setup, screen->root_depth);
    if (visual == nullptr || format == nullptr)
        return B_NO_INIT;

    fRoot = screen->root;
    fWidth = screen->width_in_pixels;
    fHeight = screen->height_in_pixels;
    fRootDepth = screen->root_depth;
    fRootVisual = *visual;
    fRootFormat = *format;
    fImageMsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    return B_OK;
}
