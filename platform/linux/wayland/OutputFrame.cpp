#include "OutputFrame.h"

#include <cerrno>
#include <cstdint>

#include <wayland-client.h>

#include "ErrnoKeeper.h"
#include "FailureLog.h"
#include "MappedBytes.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace {

OutputFrame* Of(void* data) {
    return static_cast<OutputFrame*>(data);
}

const zwlr_screencopy_frame_v1_listener kFrameListener = {
    [](void* data, zwlr_screencopy_frame_v1*, uint32 format, uint32 width, uint32 height,
       uint32 stride) { Of(data)->OnBuffer(format, width, height, stride); },
    [](void* data, zwlr_screencopy_frame_v1*, uint32 flags) { Of(data)->OnFlags(flags); },
    [](void* data, zwlr_screencopy_frame_v1*, uint32, uint32, uint32) { Of(data)->OnReady(); },
    [](void* data, zwlr_screencopy_frame_v1*) { Of(data)->OnFailed(); },
    [](void* data, zwlr_screencopy_frame_v1*, uint32 x, uint32 y, uint32 width, uint32 height) {
        Of(data)->OnDamage(x, y, width, height);
    },
    [](void* data, zwlr_screencopy_frame_v1*, uint32, uint32, uint32) {
        Of(data)->OnOtherBuffer();
    },
    [](void* data, zwlr_screencopy_frame_v1*) { Of(data)->OnBufferDone(); },
};

status_t Refuse(status_t status, int error) {
    errno = error;
    return status;
}

}  // namespace

OutputFrame::OutputFrame(WaylandConnection& connection, CompositorGlobals& globals,
                         const OutputState& output, bool drawCursor)
    : fConnection(connection), fGlobals(globals), fOutput(output), fDrawCursor(drawCursor) {}

OutputFrame::~OutputFrame() {
    const ErrnoKeeper keep;
    if (fFrame != nullptr)
        zwlr_screencopy_frame_v1_destroy(fFrame);
}

void OutputFrame::OnBuffer(uint32 format, uint32 width, uint32 height, uint32 stride) {
    if (fOffered) {
        fGlobals.Refuse("offers a frame's shared memory after the end of its offers");
        return;
    }
    if (fHasShmOffer) {
        fGlobals.Refuse("offers shared memory twice for one frame");
        return;
    }
    // The frame is the output as its events have described it up to here.
    if (width != uint32(fOutput.modeWidth) || height != uint32(fOutput.modeHeight)) {
        fGlobals.Refuse("offers a frame of %u x %u for an output of %d x %d", unsigned(width),
                        unsigned(height), fOutput.modeWidth, fOutput.modeHeight);
        return;
    }
    fHasShmOffer = true;
    fHasReadableOffer = IsReadableFormat(format);
    // The rows of a readable format hold four bytes a pixel, and a wl_shm pool at most
    // INT32_MAX bytes. Other formats are refused as such in Prepare.
    if (fHasReadableOffer &&
        (stride < uint64(width) * 4 || uint64(stride) * height > uint64(INT32_MAX))) {
        fGlobals.Refuse("offers a frame of %u x %u with rows of %u bytes", unsigned(width),
                        unsigned(height), unsigned(stride));
        return;
    }
    fLayout.format = format;
    fLayout.width = int32(width);
    fLayout.height = int32(height);
    fLayout.stride = stride;
    fLayout.transform = fOutput.transform;
    // Before version 3 this offer is the only one, and nothing closes the list.
    if (zwlr_screencopy_frame_v1_get_version(fFrame) <
        ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION)
        fOffered = true;
}

void OutputFrame::OnOtherBuffer() {
    if (fOffered)
        fGlobals.Refuse("offers a frame's buffer after the end of its offers");
}

void OutputFrame::OnBufferDone() {
    if (fOffered) {
        fGlobals.Refuse("ends a frame's buffer offers twice");
        return;
    }
    fOffered = true;
}

void OutputFrame::OnFlags(uint32 flags) {
    if (fHasFlags) {
        fGlobals.Refuse("sends a frame's flags twice");
        return;
    }
    if ((flags & ~uint32(ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT)) != 0) {
        fGlobals.Refuse("sends frame flags 0x%x, of which only 0x1 is known", unsigned(flags));
        return;
    }
    fHasFlags = true;
    fLayout.yInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}

void OutputFrame::OnDamage(uint32 x, uint32 y, uint32 width, uint32 height) {
    if (!fCopying) {
        fGlobals.Refuse("sends damage for a frame it was not asked to copy");
        return;
    }
    if (uint64(x) + width > uint64(fLayout.width) || uint64(y) + height > uint64(fLayout.height))
        fGlobals.Refuse("sends damage of %u x %u at %u, %u, outside its frame of %d x %d",
                        unsigned(width), unsigned(height), unsigned(x), unsigned(y), fLayout.width,
                        fLayout.height);
}

void OutputFrame::OnReady() {
    if (!fCopying) {
        fGlobals.Refuse("says a frame is ready that it was not asked to copy");
        return;
    }
    fReady = true;
}

bool OutputFrame::ChangedUnderIt() const {
    return fFailed && fCopying &&
           (fOutput.modeWidth != fLayout.width || fOutput.modeHeight != fLayout.height ||
            fOutput.transform != fLayout.transform);
}

status_t OutputFrame::FrameFailed() const {
    // Only the compositor knows why; the output may have gone, or it could not copy. One that
    // changed under the frame is the caller's to tell.
    if (!ChangedUnderIt())
        LogFailure("compositor %s failed to copy its output", fConnection.Name());
    return Refuse(B_IO_ERROR, EIO);
}

status_t OutputFrame::Prepare(const Deadline& deadline) {
    fFrame = zwlr_screencopy_manager_v1_capture_output(fGlobals.Screencopy(), fDrawCursor ? 1 : 0,
                                                       fOutput.output);
    if (fFrame == nullptr) {
        LogFailure("no memory to ask compositor %s for a frame", fConnection.Name());
        return Refuse(B_NO_MEMORY, ENOMEM);
    }
    zwlr_screencopy_frame_v1_add_listener(fFrame, &kFrameListener, this);
    const status_t status = fConnection.DispatchUntil(&fOffered, deadline);
    if (status != B_OK)
        return status;
    if (fFailed)
        return FrameFailed();
    if (!fHasShmOffer) {
        LogFailure("compositor %s offers its output in no shared memory", fConnection.Name());
        return Refuse(B_UNSUPPORTED, ENOTSUP);
    }
    if (!fHasReadableOffer) {
        LogFailure("compositor %s offers its output in format 0x%08x, which can not be read",
                   fConnection.Name(), unsigned(fLayout.format));
        return Refuse(B_UNSUPPORTED, ENOTSUP);
    }
    return B_OK;
}

int32 OutputFrame::ShownWidth() const {
    return ::ShownWidth(fLayout);
}

int32 OutputFrame::ShownHeight() const {
    return ::ShownHeight(fLayout);
}

status_t OutputFrame::CopyInto(const Deadline& deadline, const CaptureArea& area,
                               const PixelRows& target) {
    // What is converted lies within the frame the compositor offered, whatever was asked.
    if (area.x < 0 || area.y < 0 || area.width < 1 || area.height < 1 ||
        int64(area.x) + area.width > ShownWidth() || int64(area.y) + area.height > ShownHeight() ||
        target.width != area.width || target.height != area.height) {
        LogFailure("the frame of %d x %d of compositor %s has no area of %d x %d at %d, %d",
                   ShownWidth(), ShownHeight(), fConnection.Name(), area.width, area.height, area.x,
                   area.y);
        return Refuse(B_BAD_VALUE, EINVAL);
    }
    status_t status = fBuffer.Create(fGlobals.Shm(), fLayout.format, fLayout.width, fLayout.height,
                                     int32(fLayout.stride));
    if (status != B_OK)
        return status;
    zwlr_screencopy_frame_v1_copy(fFrame, fBuffer.Get());
    fCopying = true;
    status = fConnection.DispatchUntil(&fReady, deadline);
    if (status != B_OK)
        return status;
    if (fFailed)
        return FrameFailed();

    fBuffer.MapWritten();
    ConvertFrame(fLayout, fBuffer.Data(), area.x, area.y, target);
    return B_OK;
}

status_t OutputFrame::Copy(const Deadline& deadline, const CaptureArea& area, PixelFrame* frame) {
    const int64 bytesPerRow = int64(area.width) * 4;
    MappedBytes memory = MappedBytes::ForFrame(size_t(bytesPerRow) * size_t(area.height),
                                               MappedBytes::Contents::kUnspecified);
    if (memory.Data() == nullptr) {
        LogFailure("no memory for a frame of %d x %d pixels", area.width, area.height);
        return Refuse(B_NO_MEMORY, ENOMEM);
    }
    uint8* bits = memory.Data();
    const PixelRows rows = {bits, bytesPerRow, area.width, area.height};
    if (status_t status = CopyInto(deadline, area, rows); status != B_OK)
        return status;
    frame->bits = bits;
    frame->bytesPerRow = bytesPerRow;
    frame->width = area.width;
    frame->height = area.height;
    frame->memory = std::move(memory);
    return B_OK;
}
