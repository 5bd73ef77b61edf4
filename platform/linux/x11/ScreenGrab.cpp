#include "ScreenGrab.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "FailureLog.h"
#include "MappedBytes.h"
#include "PixelFormat.h"

namespace {

const char* VisualClassName(uint8 visualClass) {
    static const char* const kNames[] = {"StaticGray",  "GrayScale", "StaticColor",
                                         "PseudoColor", "TrueColor", "DirectColor"};
    return visualClass < sizeof kNames / sizeof kNames[0] ? kNames[visualClass] : "unknown";
}

// The area in strips of whole rows, one GetImage each, two in flight at a time: the server
// packs the next strip while this process takes in the last one, and each reply is small
// enough that the allocator hands the same warm memory back for the next. About as much is
// asked for at once as a local socket's buffer holds (about 208 KiB), so the server writes
// nearly all of each reply straight into the socket; with more queued it keeps them in buffers
// of its own, which under many captures at once cost it several times the CPU. There is no
// server grab: it would make every other client wait for the whole capture, and the strips of a
// screen that changes while they are read may show two moments. Replies not taken are discarded.
class StripRequests {
public:
    StripRequests(XConnection& connection, const GrabArea& area, int64 sourceBytesPerRow)
        : fConnection(connection), fArea(area) {
        fRowsPerStrip = int32(std::clamp<int64>(kStripBytes / sourceBytesPerRow, 1, area.height));
        fInFlight = int32(std::max<int64>(1, kBytesInFlight / (fRowsPerStrip * sourceBytesPerRow)));
        const int32 count = (area.height + fRowsPerStrip - 1) / fRowsPerStrip;
        // Without memory for the cookies no request is sent: Count() is 0.
        try {
            fCookies.reserve(size_t(count));
        } catch (const std::bad_alloc&) {
            return;
        }
        fCount = count;
        while (int32(fCookies.size()) < std::min(fInFlight, fCount)) SendNext();
    }

    ~StripRequests() {
        for (size_t strip = fTaken; strip < fCookies.size(); strip++)
            xcb_discard_reply(fConnection.Get(), fCookies[strip].sequence);
    }

    StripRequests(const StripRequests&) = delete;
    StripRequests& operator=(const StripRequests&) = delete;

    int32 Count() const { return fCount; }

    GrabArea Area(int32 strip) const {
        const int32 top = strip * fRowsPerStrip;
        const int32 rows = std::min<int32>(fRowsPerStrip, fArea.height - top);
        return {fArea.x, int16(fArea.y + top), fArea.width, uint16(rows)};
    }

    // The reply to the next strip, taken in order, as XConnection::Await gives it. The strip
    // after the window is asked for first, so that the server is never idle.
    status_t NextReply(XReply<xcb_get_image_reply_t>* reply, XReply<xcb_generic_error_t>* error) {
        if (int32(fCookies.size()) < fCount)
            SendNext();
        return fConnection.Await(fCookies[fTaken++], reply, error);
    }

private:
    // A reply, its 32-byte header included, below the allocator's smallest threshold for
    // giving memory back to the system; half as many requests as strips of 64 KiB, and faster
    // (`bench/interleave` over builds of each size, figures in bench/README.md).
    static constexpr int64 kStripBytes = (128 << 10) - 32;
    // Two strips: four of these made other clients of the server wait longer under many
    // captures at once (`bench/load --levels "16 64"`, figures in bench/README.md).
    static constexpr int64 kBytesInFlight = 256 << 10;

    void SendNext() {
        const GrabArea rows = Area(int32(fCookies.size()));
        fCookies.push_back(xcb_get_image(fConnection.Get(), XCB_IMAGE_FORMAT_Z_PIXMAP,
                                         fConnection.Root(), rows.x, rows.y, rows.width,
                                         rows.height, ~uint32(0)));
    }

    XConnection& fConnection;
    GrabArea fArea;
    int32 fRowsPerStrip;
    int32 fInFlight = 1;
    int32 fCount = 0;
    // One for each strip sent so far; reserved for all of them at the start.
    std::vector<xcb_get_image_cookie_t> fCookies;
    size_t fTaken = 0;
};

// Why the root's pixels can not be read as B_RGB32, or B_OK; errno and a line name why.
status_t CheckReadable(const XConnection& connection, const GrabArea& area) {
    if (!RootIsReadable(connection)) {
        const ZPixmapFormat format = RootFormat(connection);
        errno = ENOTSUP;
        LogFailure("X server %s has a %d-bit %s screen of %d bits a pixel, which can not be read",
                   connection.Name(), connection.RootDepth(),
                   VisualClassName(connection.RootVisual()._class), format.bitsPerPixel);
        return B_UNSUPPORTED;
    }
    if (area.width == 0 || area.height == 0) {
        errno = EINVAL;
        LogFailure("no pixels to read in an area of %d x %d", area.width, area.height);
        return B_BAD_VALUE;
    }
    return B_OK;
}

// Takes the strips' replies in order into target, converted to B_RGB32.
status_t TakeStrips(const XConnection& connection, const GrabArea& area, StripRequests& strips,
                    const PixelRows& target) {
    if (strips.Count() == 0) {
        errno = ENOMEM;
        LogFailure("no memory for the requests of a %d x %d frame", area.width, area.height);
        return B_NO_MEMORY;
    }
    const ZPixmapFormat format = RootFormat(connection);
    const int64 sourceBytesPerRow = RootBytesPerRow(connection, area.width);
    for (int32 strip = 0; strip < strips.Count(); strip++) {
        const GrabArea rows = strips.Area(strip);
        XReply<xcb_get_image_reply_t> reply;
        XReply<xcb_generic_error_t> error;
        const status_t status = strips.NextReply(&reply, &error);
        if (status == B_TIMED_OUT || status == B_IO_ERROR)
            return status;
        if (status != B_OK) {
            const uint8 code = error != nullptr ? error->error_code : 0;
            // An area no longer within the root: the caller asks whether the screen shrank.
            if (code == XCB_MATCH)
                return B_MISMATCHED_VALUES;
            char unnamed[16];
            errno = code == XCB_ALLOC ? ENOMEM : EIO;
            LogFailure("GetImage failed: %s", XErrorName(code, unnamed));
            return B_IO_ERROR;
        }
        const int64 expected = sourceBytesPerRow * rows.height;
        if (xcb_get_image_data_length(reply.get()) < expected) {
            errno = EPROTO;
            LogFailure("GetImage gave %d bytes for %lld", xcb_get_image_data_length(reply.get()),
                       (long long)expected);
            return B_IO_ERROR;
        }
        const uint8* data = xcb_get_image_data(reply.get());
        uint8* out = target.bits + int64(rows.y - area.y) * target.bytesPerRow;
        const PixelRows part{out, target.bytesPerRow, area.width, rows.height};
        TakeRows(format, data, sourceBytesPerRow, part);
    }
    return B_OK;
}

}  // namespace

ZPixmapFormat RootFormat(const XConnection& connection) {
    const xcb_visualtype_t& visual = connection.RootVisual();
    return {connection.RootPixmapFormat().bits_per_pixel, connection.ImageMsbFirst(),
            visual.red_mask, visual.green_mask, visual.blue_mask};
}

bool RootIsReadable(const XConnection& connection) {
    // TrueColor and DirectColor pixels hold their channels under the visual's masks.
    // DirectColor colormaps are taken to be the identity.
    const uint8 visualClass = connection.RootVisual()._class;
    const int64 scanlinePad = connection.RootPixmapFormat().scanline_pad;
    return (visualClass == XCB_VISUAL_CLASS_TRUE_COLOR ||
            visualClass == XCB_VISUAL_CLASS_DIRECT_COLOR) &&
           IsConvertible(RootFormat(connection)) && scanlinePad % 8 == 0 && scanlinePad != 0;
}

bool RootIsRgb32(const XConnection& connection) {
    return RootIsReadable(connection) && IsRgb32(RootFormat(connection)) &&
           connection.RootPixmapFormat().scanline_pad == 32;
}

int64 RootBytesPerRow(const XConnection& connection, int64 width) {
    // Rows are padded to scanline_pad bits.
    const int64 pad = connection.RootPixmapFormat().scanline_pad;
    const int64 bits = width * connection.RootPixmapFormat().bits_per_pixel;
    return pad == 0 ? 0 : (bits + pad - 1) / pad * pad / 8;
}

void TakeRows(const ZPixmapFormat& format, const uint8* source, int64 sourceBytesPerRow,
              const PixelRows& target) {
    if (!IsRgb32(format)) {
        ConvertToRgb32(format, source, sourceBytesPerRow, target);
        return;
    }
    // Copied while they are still in the cache.
    const size_t rowBytes = size_t(target.width) * 4;
    if (sourceBytesPerRow == target.bytesPerRow) {
        std::memcpy(target.bits, source, rowBytes * size_t(target.height));
        return;
    }
    for (int32 row = 0; row < target.height; row++)
        std::memcpy(target.bits + row * target.bytesPerRow, source + row * sourceBytesPerRow,
                    rowBytes);
}

status_t GrabRoot(XConnection& connection, const GrabArea& area, PixelFrame* frame) {
    if (status_t status = CheckReadable(connection, area); status != B_OK)
        return status;
    const int64 bytesPerRow = int64(area.width) * 4;
    MappedBytes memory = MappedBytes::ForFrame(size_t(bytesPerRow) * area.height,
                                               MappedBytes::Contents::kUnspecified);
    if (memory.Data() == nullptr) {
        errno = ENOMEM;
        LogFailure("no memory for a frame of %d x %d pixels", area.width, area.height);
        return B_NO_MEMORY;
    }
    StripRequests strips(connection, area, RootBytesPerRow(connection, area.width));
    const PixelRows rows{memory.Data(), bytesPerRow, area.width, area.height};
    if (status_t status = TakeStrips(connection, area, strips, rows); status != B_OK)
        return status;

    frame->memory = std::move(memory);
    frame->bits = rows.bits;
    frame->bytesPerRow = rows.bytesPerRow;
    frame->width = rows.width;
    frame->height = rows.height;
    return B_OK;
}

status_t GrabRootInto(XConnection& connection, const GrabArea& area, const PixelRows& target) {
    if (status_t status = CheckReadable(connection, area); status != B_OK)
        return status;
    if (target.bits == nullptr || target.width != area.width || target.height != area.height ||
        target.bytesPerRow < int64(area.width) * 4) {
        errno = EINVAL;
        LogFailure("rows of %d x %d can not take an area of %d x %d", target.width, target.height,
                   area.width, area.height);
        return B_BAD_VALUE;
    }
    StripRequests strips(connection, area, RootBytesPerRow(connection, area.width));
    return TakeStrips(connection, area, strips, target);
}
