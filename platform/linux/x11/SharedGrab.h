#pragma once

#include <SupportDefs.h>
#include <xcb/shm.h>

#include <memory>

#include "MappedBytes.h"
#include "ScreenCapture.h"
#include "ScreenGrab.h"
#include "XConnection.h"

// Reads the area of the root window, which must lie within the screen, as GrabRoot does, but
// through MIT-SHM 1.2: the server writes the pixels straight into frame memory that the process
// passes it as a file descriptor, in one ShmGetImage, so nothing is copied on this side and the
// picture is of one moment. Only for roots whose pixels already are B_RGB32, over a local
// connection. B_NO_MEMORY at once, before a word to the server, when the pages can not be had
// (no huge pages reserved, for kHuge); B_UNSUPPORTED when the server, the connection or the root
// do not allow it; B_ERROR when the server refuses or its answer does not fit the area; each of
// these silently, errno as it was, for the caller to read the strips instead. B_TIMED_OUT or
// B_IO_ERROR, logged, when the connection broke. The server lets go of the memory before this
// returns, on every path. *frame is left as it was on failure.
status_t GrabRootShared(XConnection& connection, const GrabArea& area, MappedBytes::Pages pages,
                        PixelFrame* frame);

// One MIT-SHM segment kept attached for a capture repeated into rows of its caller's (the
// stream): made and attached at the first read, in small pages, and remade when the area takes
// another size. Each read is one ShmGetImage into it, and one copy from it into the caller's rows,
// converted to B_RGB32 where the root's pixels are not; none where the caller's rows are the
// segment itself (Share). Whether the shared way is open is found
// out once a connection: over TCP, without MIT-SHM 1.2, on a root that can not be read, or when
// the server refuses the first segment, it closes, and every read gives B_UNSUPPORTED, silently,
// errno as it was, for the caller to read strips. The server lets go of a client's segments as
// its connection closes, so none is detached at the end.
class KeptSegment {
public:
    KeptSegment() = default;
    KeptSegment(const KeptSegment&) = delete;
    KeptSegment& operator=(const KeptSegment&) = delete;

    // Reads the area, which must lie within the screen, into target, rows of exactly its size.
    // B_OK; B_UNSUPPORTED as above; B_NO_MEMORY, silently, when no segment can be made this
    // time; B_MISMATCHED_VALUES, silently, for BadMatch, as GrabRoot gives it. B_IO_ERROR,
    // errno and a line naming why, when the server refuses a segment that it took before, or
    // answers with an image that does not fit the area (another depth, visual or size);
    // B_TIMED_OUT or B_IO_ERROR when the connection broke.
    status_t Read(XConnection& connection, const GrabArea& area, const PixelRows& target);

    // Reads only the rows of the spans, each within the area, a whole screen read into target
    // before (Read): one ShmGetImage each into the rows' place in the segment, all sent before
    // any is waited for, then copied into the same rows of target; other rows of target stay
    // as they were (no copy where target's rows are the segment, lent by Share). B_NO_INIT,
    // silently, when no segment of the area's size has been read into
    // yet: the whole area is to be read. Otherwise as Read.
    status_t ReadRows(XConnection& connection, const GrabArea& area, const RowSpan* spans,
                      int32 count, const PixelRows& target);

    static constexpr int32 kMostSpans = ScreenAreas::kMost + 1;
    // The segment for rows of the area, made and attached as Read makes it, lent to a caller
    // that takes it as its rows: Read into them copies nothing, and what the caller holds stays
    // mapped after the segment is remade. Only where the root's rows already are B_RGB32 rows
    // of the area's width. B_UNSUPPORTED and B_NO_MEMORY silently, as Read gives them;
    // B_TIMED_OUT or B_IO_ERROR when the connection broke.
    status_t Share(XConnection& connection, const GrabArea& area, SharedRows* rows);

private:
    enum class Way { kUnknown, kOpen, kClosed };

    // Whether the shared way is open, asked of the server the first time only.
    status_t Probe(XConnection& connection);
    // A segment for rows of this size, attached without waiting; the attach's sequence in
    // fAttachSequence until its answer is known. B_NO_MEMORY when none can be made.
    status_t Remake(XConnection& connection, const GrabArea& area);
    void Detach(XConnection& connection);

    Way fWay = Way::kUnknown;
    // Held by the rows it was lent to as well.
    std::shared_ptr<const MappedBytes> fMemory;
    xcb_shm_seg_t fId = 0;
    uint16 fWidth = 0;
    uint16 fHeight = 0;
    int64 fBytesPerRow = 0;
    // The attach of a segment not yet read into; 0 once the server has taken it.
    unsigned int fAttachSequence = 0;
};
