#include "SharedGrab.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include <xcb/shm.h>

#include "ErrnoKeeper.h"
#include "FileDescriptor.h"
#include "PixelFormat.h"
#include "XReply.h"

namespace {

bool RootIsRgb32(const XConnection& connection) {
    const xcb_visualtype_t& visual = connection.RootVisual();
    const ZPixmapFormat format{connection.RootPixmapFormat().bits_per_pixel,
                               connection.ImageMsbFirst(), visual.red_mask, visual.green_mask,
                               visual.blue_mask};
    return (visual._class == XCB_VISUAL_CLASS_TRUE_COLOR ||
            visual._class == XCB_VISUAL_CLASS_DIRECT_COLOR) &&
           IsRgb32(format) && connection.RootPixmapFormat().scanline_pad == 32;
}

// Descriptors travel only over a local socket; sent over TCP, the request would break the
// connection.
bool PassesDescriptors(xcb_connection_t* connection) {
    sockaddr_storage address = {};
    socklen_t length = sizeof address;
    return getsockname(xcb_get_file_descriptor(connection), reinterpret_cast<sockaddr*>(&address),
                       &length) == 0 &&
           address.ss_family == AF_UNIX;
}

// Memory the server may write into, as one of its segments, for the life of the object. Its
// errors are the next request's: a segment the server could not take makes ShmGetImage fail.
class AttachedSegment {
public:
    AttachedSegment(xcb_connection_t* connection, FileDescriptor descriptor)
        : fConnection(connection), fId(xcb_generate_id(connection)) {
        // The library closes the descriptor once sent, or at once when it can not send it.
        xcb_discard_reply(
            connection,
            xcb_shm_attach_fd_checked(connection, fId, descriptor.Release(), 0).sequence);
    }
    ~AttachedSegment() {
        xcb_discard_reply(fConnection, xcb_shm_detach_checked(fConnection, fId).sequence);
        xcb_flush(fConnection);
    }
    AttachedSegment(const AttachedSegment&) = delete;
    AttachedSegment& operator=(const AttachedSegment&) = delete;

    xcb_shm_seg_t Id() const { return fId; }

private:
    xcb_connection_t* fConnection;
    xcb_shm_seg_t fId;
};

}  // namespace

status_t GrabRootShared(XConnection& connection, const GrabArea& area, MappedBytes::Pages pages,
                        PixelFrame* frame) {
    // The way back to strips is silent: errno stays as it was unless the connection broke.
    ErrnoKeeper keep;
    const status_t status = [&]() -> status_t {
        xcb_connection_t* c = connection.Get();
        if (!RootIsRgb32(connection) || !PassesDescriptors(c))
            return B_UNSUPPORTED;
        if (area.width == 0 || area.height == 0)
            return B_BAD_VALUE;
        const int64 bytesPerRow = int64(area.width) * 4;
        const size_t bytes = size_t(bytesPerRow) * area.height;
        // The memory first: without huge pages the way is closed before any round trip.
        FileDescriptor descriptor;
        MappedBytes memory = MappedBytes::ForSharedFrame(bytes, pages, &descriptor);
        if (memory.Data() == nullptr)
            return B_NO_MEMORY;
        if (status_t asked = connection.Extensions().AskSharedMemory(connection); asked != B_OK)
            return asked;
        if (!connection.Extensions().HasSharedMemory())
            return B_UNSUPPORTED;

        {
            // Sent before the version's answer is in, so that one round trip carries both: a
            // server of MIT-SHM before 1.2 answers these with errors, let go of here, and the
            // strips follow as they would have without them.
            AttachedSegment segment(c, std::move(descriptor));
            const xcb_shm_get_image_cookie_t image =
                xcb_shm_get_image(c, connection.Root(), area.x, area.y, area.width, area.height,
                                  ~uint32(0), XCB_IMAGE_FORMAT_Z_PIXMAP, segment.Id(), 0);
            XVersion version;
            if (status_t asked = connection.Extensions().SharedMemory(connection, &version);
                asked != B_OK)
                return asked;
            if (!version.AtLeast(1, 2)) {
                xcb_discard_reply(c, image.sequence);
                return B_UNSUPPORTED;
            }
            XReply<xcb_shm_get_image_reply_t> reply;
            if (const status_t got = connection.Await(image, &reply); got != B_OK)
                return got;
            if (reply->size < bytes)
                return B_ERROR;
        }

        frame->bits = memory.Data();
        frame->memory = std::move(memory);
        frame->bytesPerRow = bytesPerRow;
        frame->width = area.width;
        frame->height = area.height;
        return B_OK;
    }();
    if (status == B_OK || !connection.IsAlive())
        keep.Release();
    return status;
}
