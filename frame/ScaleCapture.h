#pragma once

#include "SnapshotOptions.h"

class BBitmap;

// A new bitmap of the requested size with the whole capture drawn into it. Never null;
// raises SnapshotFailure when the bitmap or its view can not be made.
BBitmap* ScaleCapture(BBitmap* capture, const SnapshotOptions& options);
