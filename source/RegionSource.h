#pragma once

#include "FileDescriptor.h"
#include "FrameSource.h"
#include "StreamOptions.h"

// The frame source of a stream of regions, as RunFrameSource (FrameSource.h) is for whole
// frames: one capture for every viewer of the screen at the size and rate, whose changed
// regions are found and encoded once a frame. A viewer that had the whole of the frame before
// gets the frame's regions; one that missed any (it was still writing the one before when a
// frame came, it has just attached) gets what changed since the last frame it had, or the
// whole picture, and never a picture with a stale rectangle. A viewer gets a frame only once it
// has said it is ready for one, and each goes as one message, so it has all its parts or none.
// slot is the display's capture slot the source holds while it runs.
void RunRegionSource(const StreamOptions& options, const SourceKey& key, FileDescriptor folder,
                     FileDescriptor listener, FileDescriptor operatorLines, FileDescriptor slot);
