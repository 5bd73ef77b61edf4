#include "SharedGrab.h"

#include <sys/socket.h>

#include <cerrno>
#include <new>
#include <utility>

#include <xcb/shm.h>

#include "ErrnoKeeper.h"
#include "FailureLog.h"
#include "FileDescriptor.h"
#include "PixelFormat.h"
#include "XReply.h"

namespace {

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

// Whether a ShmGetImage answer describes the image asked for: the root's depth and visual,
// and exactly the bytes of its rows.
bool Fits(const XConnection& connection, const xcb_shm_get_image_reply_t& reply, size_t bytes) {
    return reply.depth == connection.RootDepth() &&
           reply.visual == connection.RootVisual().visual_id && reply.size == bytes;
}

// What an answered ShmGetImage of bytes tells: B_OK; B_MISMATCHED_VALUES, errno untouched, for an
// area no longer within the root (the caller asks whether the screen shrank); otherwise
// B_IO_ERROR, errno set and the reason logged.
status_t Answered(const XConnection& connection, const xcb_generic_error_t* error,
                  const xcb_shm_get_image_reply_t* reply, size_t bytes) {
    if (reply == nullptr) {
        const uint8 code = error != nullptr ? error->error_code : 0;
        if (code == XCB_MATCH)
            return B_MISMATCHED_VALUES;
        char unnamed[16];
        errno = code == XCB_ALLOC ? ENOMEM : EIO;
        LogFailure("ShmGetImage failed: %s", XErrorName(code, unnamed));
        return B_IO_ERROR;
    }
    if (!Fits(connection, *reply, bytes)) {
        errno = EPROTO;
        LogFailure(
            "ShmGetImage gave %u bytes of depth %d, visual 0x%x, for %zu of depth %d, visual 0x%x",
            reply->size, reply->depth, reply->visual, bytes, connection.RootDepth(),
            connection.RootVisual().visual_id);
        return B_IO_ERROR;
    }
    return B_OK;
}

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
            if (!Fits(connection, *reply, bytes))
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

status_t KeptSegment::Read(XConnection& connection, const GrabArea& area, const PixelRows& target) {
    // The way back to strips is silent: errno stays as it was unless a line says why, or the
    // connection is gone.
    ErrnoKeeper keep;
    auto quietly = [&](status_t status) {
        if (!connection.IsAlive())
            keep.Release();
        return status;
    };
    auto saying = [&](status_t status) {
        keep.Release();
        return status;
    };
    if (target.bits == nullptr || target.width != area.width || target.height != area.height ||
        target.bytesPerRow < int64(area.width) * 4 || area.width == 0 || area.height == 0)
        return quietly(B_BAD_VALUE);
    if (status_t status = Probe(connection); status != B_OK)
        return quietly(status);
    if (fMemory == nullptr || area.width != fWidth || area.height != fHeight) {
        if (status_t status = Remake(connection, area); status != B_OK)
            return quietly(status);
    }

    xcb_connection_t* c = connection.Get();
    XReply<xcb_shm_get_image_reply_t> reply;
    XReply<xcb_generic_error_t> error;
    const status_t got = connection.Await(
        xcb_shm_get_image(c, connection.Root(), area.x, area.y, area.width, area.height, ~uint32(0),
                          XCB_IMAGE_FORMAT_Z_PIXMAP, fId, 0),
        &reply, &error);
    if (got == B_TIMED_OUT || got == B_IO_ERROR)
        return saying(got);
    const uint8 code = error != nullptr ? error->error_code : 0;
    if (fAttachSequence != 0) {
        // The answer to the attach came before the image's.
        XReply<xcb_generic_reply_t> none;
        XReply<xcb_generic_error_t> refused;
        const status_t attached =
            connection.Await(xcb_void_cookie_t{fAttachSequence}, &none, &refused);
        fAttachSequence = 0;
        if (attached == B_TIMED_OUT || attached == B_IO_ERROR)
            return saying(attached);
        // A server that would not take the segment, or read into it the first time: strips
        // from here on.
        if (refused != nullptr || (got != B_OK && code != XCB_MATCH)) {
            if (refused != nullptr)
                fMemory.reset();
            Detach(connection);
            fWay = Way::kClosed;
            return quietly(B_UNSUPPORTED);
        }
    }
    const status_t answer =
        Answered(connection, got == B_OK ? nullptr : error.get(),
                 got == B_OK ? reply.get() : nullptr, size_t(fBytesPerRow) * area.height);
    if (answer == B_MISMATCHED_VALUES)
        return quietly(answer);
    if (answer != B_OK)
        return saying(answer);
    // Rows that are the segment itself hold the picture already.
    if (target.bits != fMemory->Data())
        TakeRows(RootFormat(connection), fMemory->Data(), fBytesPerRow, target);
    return B_OK;
}

status_t KeptSegment::Share(XConnection& connection, const GrabArea& area, SharedRows* rows) {
    ErrnoKeeper keep;
    auto quietly = [&](status_t status) {
        if (!connection.IsAlive())
            keep.Release();
        return status;
    };
    if (area.width == 0 || area.height == 0)
        return quietly(B_BAD_VALUE);
    if (status_t status = Probe(connection); status != B_OK)
        return quietly(status);
    // Rows to convert, or padded, stay the caller's own, and Read copies into them.
    if (!RootIsRgb32(connection) ||
        RootBytesPerRow(connection, area.width) != int64(area.width) * 4)
        return quietly(B_UNSUPPORTED);
    if (fMemory == nullptr || area.width != fWidth || area.height != fHeight) {
        if (status_t status = Remake(connection, area); status != B_OK)
            return quietly(status);
    }
    rows->bits = fMemory->Data();
    rows->bytesPerRow = fBytesPerRow;
    rows->width = area.width;
    rows->height = area.height;
    rows->memory = fMemory;
    return B_OK;
}

status_t KeptSegment::ReadRows(XConnection& connection, const GrabArea& area, const RowSpan* spans,
                               int32 count, const PixelRows& target) {
    ErrnoKeeper keep;
    auto quietly = [&](status_t status) {
        if (!connection.IsAlive())
            keep.Release();
        return status;
    };
    auto saying = [&](status_t status) {
        keep.Release();
        return status;
    };
    if (fWay == Way::kClosed)
        return quietly(B_UNSUPPORTED);
    if (fWay != Way::kOpen || fMemory == nullptr || fAttachSequence != 0 || area.width != fWidth ||
        area.height != fHeight)
        return quietly(B_NO_INIT);
    if (target.bits == nullptr || target.width != area.width || target.height != area.height ||
        target.bytesPerRow < int64(area.width) * 4 || count < 0 || count > kMostSpans)
        return quietly(B_BAD_VALUE);
    for (int32 i = 0; i < count; i++) {
        if (spans[i].top < 0 || spans[i].rows < 1 || spans[i].top > area.height - spans[i].rows)
            return quietly(B_BAD_VALUE);
    }

    xcb_connection_t* c = connection.Get();
    xcb_shm_get_image_cookie_t cookies[kMostSpans];
    for (int32 i = 0; i < count; i++) {
        cookies[i] =
            xcb_shm_get_image(c, connection.Root(), area.x, int16(area.y + spans[i].top),
                              area.width, uint16(spans[i].rows), ~uint32(0),
                              XCB_IMAGE_FORMAT_Z_PIXMAP, fId, uint32(spans[i].top * fBytesPerRow));
    }
    const ZPixmapFormat format = RootFormat(connection);
    for (int32 i = 0; i < count; i++) {
        XReply<xcb_shm_get_image_reply_t> reply;
        XReply<xcb_generic_error_t> error;
        const status_t got = connection.Await(cookies[i], &reply, &error);
        if (got != B_OK) {
            for (int32 rest = i + 1; rest < count; rest++)
                xcb_discard_reply(c, cookies[rest].sequence);
        }
        if (got == B_TIMED_OUT || got == B_IO_ERROR)
            return saying(got);
        const status_t answer = Answered(connection, got == B_OK ? nullptr : error.get(),
                                         got == B_OK ? reply.get() : nullptr,
                                         size_t(fBytesPerRow) * size_t(spans[i].rows));
        if (answer != B_OK && got == B_OK) {
            for (int32 rest = i + 1; rest < count; rest++)
                xcb_discard_reply(c, cookies[rest].sequence);
        }
        if (answer == B_MISMATCHED_VALUES)
            return quietly(answer);
        if (answer != B_OK)
            return saying(answer);
        // Rows that are the segment itself hold the picture already.
        const int64 top = spans[i].top;
        if (target.bits != fMemory->Data())
            TakeRows(format, fMemory->Data() + top * fBytesPerRow, fBytesPerRow,
                     {target.bits + top * target.bytesPerRow, target.bytesPerRow, area.width,
                      spans[i].rows});
    }
    return B_OK;
}

status_t KeptSegment::Probe(XConnection& connection) {
    if (fWay == Way::kUnknown) {
        bool open = RootIsReadable(connection) && PassesDescriptors(connection.Get());
        if (open) {
            XVersion version;
            if (status_t status = connection.Extensions().SharedMemory(connection, &version);
                status != B_OK)
                return status;
            open = version.AtLeast(1, 2);
        }
        fWay = open ? Way::kOpen : Way::kClosed;
    }
    return fWay == Way::kOpen ? B_OK : B_UNSUPPORTED;
}

status_t KeptSegment::Remake(XConnection& connection, const GrabArea& area) {
    Detach(connection);
    const int64 bytesPerRow = RootBytesPerRow(connection, area.width);
    FileDescriptor descriptor;
    // Small pages: kept, they fault only at the first frame, and the huge pages reserved stay
    // for the snapshots, each of which faults its frame anew.
    MappedBytes memory = MappedBytes::ForSharedFrame(size_t(bytesPerRow) * area.height,
                                                     MappedBytes::Pages::kSmall, &descriptor);
    if (memory.Data() == nullptr)
        return B_NO_MEMORY;
    std::shared_ptr<const MappedBytes> shared;
    try {
        shared = std::make_shared<const MappedBytes>(std::move(memory));
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    xcb_connection_t* c = connection.Get();
    const xcb_shm_seg_t id = xcb_generate_id(c);
    if (id == ~uint32(0))
        return B_NO_MEMORY;
    // The library closes the descriptor once sent, or at once when it can not send it.
    fAttachSequence = xcb_shm_attach_fd_checked(c, id, descriptor.Release(), 0).sequence;
    fId = id;
    fMemory = std::move(shared);
    fWidth = area.width;
    fHeight = area.height;
    fBytesPerRow = bytesPerRow;
    return B_OK;
}

void KeptSegment::Detach(XConnection& connection) {
    xcb_connection_t* c = connection.Get();
    if (fAttachSequence != 0)
        xcb_discard_reply(c, fAttachSequence);
    fAttachSequence = 0;
    // Sent with the next request: nothing waits for it.
    if (fMemory != nullptr)
        xcb_discard_reply(c, xcb_shm_detach_checked(c, fId).sequence);
    fMemory.reset();
}
