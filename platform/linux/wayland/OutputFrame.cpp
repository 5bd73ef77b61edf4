#include "OutputFrame.h"

#include <cerrno>
#include <cstdint>

#include <wayland-client.h>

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
    [](void*, zwlr_screencopy_frame_v1*, uint32, uint32, uint32, uint32) {},
    [](void*, zwlr_screencopy_frame_v1*, uint32, uint32, uint32) {},
    [](void* data, zwlr_screencopy_frame_v1*) { Of(data)->OnBufferDone(); },
};

status_t Refuse(status_t status, int error) {
    errno = error;
    return status;
}

}  // namespace

OutputFrame::OutputFrame(WaylandConnection& connection, const CompositorGlobals& globals,
                         const OutputState& output, bool drawCursor)
    : fConnection(connection), fGlobals(globals), fOutput(output), fDrawCursor(drawCursor) {}

OutputFrame::~OutputFrame() {
    const int saved = errno;
    if (fFrame != nullptr)
        zwlr_screencopy_frame_v1_destroy(fFrame);
    errno = saved;
}

void OutputFrame::OnBuffer(uint32 format, uint32 width, uint32 height, uint32 stride) {
    // One offer of shared memory is all a frame makes; a second one would not be taken.
    if (fHasShmOffer)
        return;
    fHasShmOffer = true;
    fHasReadableOffer = IsReadableFormat(format);
    // Sizes past int32 are kept as -1, which Prepare refuses.
    fLayout.format = format;
    fLayout.width = width > uint32(INT32_MAX) ? -1 : int32(width);
    fLayout.height = height > uint32(INT32_MAX) ? -1 : int32(height);
    fLayout.stride = stride;
    // Before version 3 this offer is the only one, and nothing closes the list.
    if (zwlr_screencopy_frame_v1_get_version(fFrame) <
        ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION)
        fOffered = true;
}

void OutputFrame::OnFlags(uint32 flags) {
    fLayout.yInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}

status_t OutputFrame::FrameFailed() const {
    // Only the compositor knows why; the output may have gone, or it could not copy.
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

    // A wl_shm pool holds at most INT32_MAX bytes. What is copied out of the buffer is no more
    // than the area asked for, which BScreen has held to what a bitmap can have.
    const int64 width = fLayout.width;
    const int64 height = fLayout.height;
    if (width < 1 || height < 1 || fLayout.stride < width * 4 ||
        fLayout.stride * height > INT32_MAX) {
        LogFailure(
            "compositor %s offers a frame of %lld x %lld, %lld bytes a row, which can not "
            "be held",
            fConnection.Name(), (long long)width, (long long)height, (long long)fLayout.stride);
        return Refuse(B_BAD_VALUE, EINVAL);
    }
    fLayout.transform = fOutput.transform;
    return B_OK;
}

int32 OutputFrame::ShownWidth() const {
    return ::ShownWidth(fLayout);
}

int32 OutputFrame::ShownHeight() const {
    return ::ShownHeight(fLayout);
}

status_t OutputFrame::Copy(const Deadline& deadline, const CaptureArea& area, PixelFrame* frame) {
    const int64 bytesPerRow = int64(area.width) * 4;
    MappedBytes memory = MappedBytes::ForFrame(size_t(bytesPerRow) * size_t(area.height),
                                               MappedBytes::Contents::kUnspecified);
    if (memory.Data() == nullptr) {
        LogFailure("no memory for a frame of %d x %d pixels", area.width, area.height);
        return Refuse(B_NO_MEMORY, ENOMEM);
    }
    status_t status = fBuffer.Create(fGlobals.Shm(), fLayout.format, fLayout.width, fLayout.height,
                                     int32(fLayout.stride));
    if (status != B_OK)
        return status;
    zwlr_screencopy_frame_v1_copy(fFrame, fBuffer.Get());
    status = fConnection.DispatchUntil(&fReady, deadline);
    if (status != B_OK)
        return status;
    if (fFailed)
        return FrameFailed();

    fBuffer.MapWritten();
    uint8* bits = memory.Data();
    ConvertFrame(fLayout, fBuffer.Data(), area.x, area.y,
                 {bits, bytesPerRow, area.width, area.height});
    frame->bits = bits;
    frame->bytesPerRow = bytesPerRow;
    frame->width = area.width;
    frame->height = area.height;
    frame->memory = std::move(memory);
    return B_OK;
}
