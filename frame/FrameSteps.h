#pragma once

#include <cstddef>

#include <Rect.h>

#include "SnapshotOptions.h"

class BBitmap;
class BBitmapStream;
class BMallocIO;
class BTranslatorRoster;
class BView;

// The steps from a capture to JPEG bytes, in the order both programs take them. Each raises
// its own SnapshotFailure; what a step makes belongs to the caller. The snapshot takes each
// once; FramePipeline makes the target, its view, the bitmap stream and the roster once and
// repeats the redraw, the translation and the bytes for every frame.

// The bounds of the bitmap the request asks for.
BRect TargetFrame(const SnapshotOptions& size);

// A bitmap of the asked size in the capture's colour space, taking as it is made the memory a
// view on it will draw with. Raises "can not create bbitmap".
BBitmap* MakeTarget(const BBitmap& capture, const SnapshotOptions& size);

// A view over the whole target, attached to it: the target owns it. Raises "can not create
// bview".
BView* AddView(BBitmap* target);

// Draws the whole capture into the whole target through its view.
void Redraw(const BBitmap& capture, BBitmap* target, BView* view);

// A stream over the bitmap, as translators read one. Raises "can not create bbitmapstream".
BBitmapStream* MakeBitmapStream(BBitmap* bitmap);

// Raises "can not get default roster".
BTranslatorRoster* DefaultRoster();

// Encodes the stream's bitmap as JPEG into jpeg, each from its position. Raises "translate
// failed".
void Translate(BTranslatorRoster* roster, BBitmapStream* source, BMallocIO* jpeg);

struct JpegBytes {
    const void* data = nullptr;
    size_t length = 0;
};

// What the translation wrote, valid until jpeg is written again. Raises "can not get io
// buffer" when there is nothing.
JpegBytes BytesOf(const BMallocIO& jpeg);
