#include "OutputFrame.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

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
                         const OutputState& output, bool drawCursor, ShmBuffer& buffer)
    : fConnection(connection),
      fGlobals(globals),
      fOutput(output),
      fDrawCursor(drawCursor),
      fBuffer(buffer) {}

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
    if (uint64(x) + width > uint64(fLayout.width) || uint64(y) + height > uint64(fLayout.height)) {
        fGlobals.Refuse("sends damage of %u x %u at %u, %u, outside its frame of %d x %d",
                        unsigned(width), unsigned(height), unsigned(x), unsigned(y), fLayout.width,
                        fLayout.height);
        return;
    }
    if (width == 0 || height == 0)
        return;
    // Within the frame, so every sum below fits an int32.
    const FrameRect box = {int32(x), int32(y), int32(width), int32(height)};
    if (fDamage.width == 0) {
        fDamage = box;
        return;
    }
    const int32 right = std::max(fDamage.x + fDamage.width, box.x + box.width);
    const int32 bottom = std::max(fDamage.y + fDamage.height, box.y + box.height);
    fDamage.x = std::min(fDamage.x, box.x);
    fDamage.y = std::min(fDamage.y, box.y);
    fDamage.width = right - fDamage.x;
    fDamage.height = bottom - fDamage.y;
}

bool OutputFrame::Damage(CaptureArea* area) const {
    if (fDamage.width == 0)
        return false;
    const FrameRect shown = ShownRect(fLayout, fDamage);
    *area = {shown.x, shown.y, shown.width, shown.height};
    return true;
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

bool OutputFrame::AreaFits(const CaptureArea& area, int32 width, int32 height) const {
    // What is converted lies within the frame the compositor offered, whatever was asked.
    if (area.x >= 0 && area.y >= 0 && area.width >= 1 && area.height >= 1 &&
        int64(area.x) + area.width <= ShownWidth() &&
        int64(area.y) + area.height <= ShownHeight() && width == area.width &&
        height == area.height)
        return true;
    LogFailure("the frame of %d x %d of compositor %s has no area of %d x %d at %d, %d",
               ShownWidth(), ShownHeight(), fConnection.Name(), area.width, area.height, area.x,
               area.y);
    errno = EINVAL;
    return false;
}

status_t OutputFrame::StartCopy(bool withDamage) {
    if (status_t status = fBuffer.Fit(fGlobals.Shm(), fLayout.format, fLayout.width, fLayout.height,
                                      int32(fLayout.stride));
        status != B_OK)
        return status;
    // Before version 2 there is no copy with damage: every frame is copied at once.
    if (withDamage && zwlr_screencopy_frame_v1_get_version(fFrame) >=
                          ZWLR_SCREENCOPY_FRAME_V1_COPY_WITH_DAMAGE_SINCE_VERSION)
        zwlr_screencopy_frame_v1_copy_with_damage(fFrame, fBuffer.Get());
    else
        zwlr_screencopy_frame_v1_copy(fFrame, fBuffer.Get());
    fCopying = true;
    return B_OK;
}

status_t OutputFrame::FinishCopy(const Deadline& deadline) {
    if (status_t status = fConnection.DispatchUntil(&fReady, deadline); status != B_OK)
        return status;
    return fFailed ? FrameFailed() : B_OK;
}

status_t OutputFrame::ConvertInto(const CaptureArea& area, const PixelRows& target) {
    if (!AreaFits(area, target.width, target.height))
        return B_BAD_VALUE;
    fBuffer.MapWritten();
    ConvertFrameInBands(fLayout, fBuffer.Data(), area.x, area.y, target);
    return B_OK;
}

status_t OutputFrame::CopyInto(const Deadline& deadline, const CaptureArea& area,
                               const PixelRows& target) {
    if (!AreaFits(area, target.width, target.height))
        return B_BAD_VALUE;
    if (status_t status = StartCopy(false); status != B_OK)
        return status;
    if (status_t status = FinishCopy(deadline); status != B_OK)
        return status;
    return ConvertInto(area, target);
}

status_t OutputFrame::Copy(const Deadline& deadline, const CaptureArea& area, PixelFrame* frame) {
    if (!AreaFits(area, area.width, area.height))
        return B_BAD_VALUE;
    if (status_t status = StartCopy(false); status != B_OK)
        return status;
    if (status_t status = FinishCopy(deadline); status != B_OK)
        return status;
    // Whether the rows are stored bottom first is told only with the copy.
    if (IsShownAsStored(fLayout)) {
        // The buffer holds the frame's rows as they are: it becomes the frame's memory.
        fBuffer.MapWritten();
        MappedBytes memory = fBuffer.HandOver();
        frame->bits = memory.Data() + area.y * fLayout.stride + area.x * 4;
        frame->bytesPerRow = fLayout.stride;
        frame->width = area.width;
        frame->height = area.height;
        frame->memory = std::move(memory);
        return B_OK;
    }
    const int64 bytesPerRow = int64(area.width) * 4;
    MappedBytes memory = MappedBytes::ForFrame(size_t(bytesPerRow) * size_t(area.height),
                                               MappedBytes::Contents::kUnspecified);
    if (memory.Data() == nullptr) {
        LogFailure("no memory for a frame of %d x %d pixels", area.width, area.height);
        return Refuse(B_NO_MEMORY, ENOMEM);
    }
    uint8* bits = memory.Data();
    if (status_t status = ConvertInto(area, {bits, bytesPerRow, area.width, area.height});
        status != B_OK)
        return status;
    frame->bits = bits;
    frame->bytesPerRow = bytesPerRow;
    frame->width = area.width;
    frame->height = area.height;
    frame->memory = std::move(memory);
    return B_OK;
}
