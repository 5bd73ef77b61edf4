#include <memory>
#include <new>

#include <Application.h>
#include <Bitmap.h>
#include <BitmapStream.h>
#include <DataIO.h>
#include <Screen.h>
#include <TranslatorRoster.h>

#include "ParseArguments.h"
#include "Response.h"
#include "ScaleCapture.h"
#include "SnapshotFailure.h"

namespace {

// What the request makes and never releases: the process ends right after its one response.
// Made once and held here, it stays reachable until exit, so memory checkers do not count it
// as lost. The view belongs to the target bitmap.
struct Retained {
    BBitmap* capture = nullptr;
    BBitmap* target = nullptr;
    BBitmapStream* source = nullptr;
};
Retained retained;

}  // namespace

int main(int argc, char* argv[]) {
    const SnapshotOptions options = ParseArguments(argc, argv);
    BApplication application("application/x-vnd.brackenmoor.glimmerpane");

    try {
        BScreen screen(B_MAIN_SCREEN_ID);

        BBitmap*& capture = retained.capture;
        screen.GetBitmap(&capture, true, nullptr);
        if (capture == nullptr)
            throw SnapshotFailure("can not get sccreen shot");

        BBitmap*& target = retained.target;
        target = options.scale ? ScaleCapture(capture, options) : capture;

        BBitmapStream*& source = retained.source;
        source = new (std::nothrow) BBitmapStream(target);
        if (source == nullptr)
            throw SnapshotFailure("can not create bbitmapstream");

        BMallocIO jpeg;

        BTranslatorRoster* roster = BTranslatorRoster::Default();
        if (roster == nullptr)
            throw SnapshotFailure("can not get default roster");

        if (roster->Translate(source, nullptr, nullptr, &jpeg, B_JPEG_FORMAT, 0, nullptr) != B_OK)
            throw SnapshotFailure("translate failed");

        const void* bytes = jpeg.Buffer();
        size_t length = jpeg.BufferLength();
        if (bytes == nullptr)
            throw SnapshotFailure("can not get io buffer");

        WriteImageResponse(bytes, length, options.debug);
    } catch (const SnapshotFailure& failure) {
        WriteErrorPage(failure.Message());
    }
    return 0;
}
