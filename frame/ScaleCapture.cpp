#include "ScaleCapture.h"

#include <new>

#include <Bitmap.h>
#include <View.h>

#include "SnapshotFailure.h"

BBitmap* ScaleCapture(BBitmap* capture, const SnapshotOptions& options) {
    BRect frame(0, 0, float(options.right), float(options.bottom));

    // Never released, like every bitmap of the request; static storage keeps it reachable until
    // the process ends, also when the view can not be made.
    static BBitmap* target;
    target = BBitmap::Create(frame, capture->ColorSpace(), true, false);
    if (target == nullptr)
        throw SnapshotFailure("can not create bbitmap");

    BView* view = new (std::nothrow) BView(frame, "", 0, 0);
    if (view == nullptr)
        throw SnapshotFailure("can not create bview");

    target->AddChild(view);
    target->Lock();
    view->DrawBitmap(capture, capture->Bounds(), target->Bounds());
    target->Unlock();
    return target;
}
