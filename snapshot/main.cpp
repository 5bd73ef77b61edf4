#include <unistd.h>

#include <Application.h>
#include <Bitmap.h>
#include <BitmapStream.h>
#include <DataIO.h>
#include <Screen.h>

#include "BoundedWriter.h"
#include "FrameSteps.h"
#include "ParseArguments.h"
#include "Response.h"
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
    // The response goes to standard output, every write bounded, the description's flags left
    // as the web server made them.
    BoundedWriter output(STDOUT_FILENO);

    try {
        BScreen screen(B_MAIN_SCREEN_ID);

        BBitmap*& capture = retained.capture;
        screen.GetBitmap(&capture, true, nullptr);
        if (capture == nullptr)
            throw SnapshotFailure("can not get sccreen shot");

        BBitmap*& target = retained.target;
        target = options.scale ? MakeTarget(*capture, options) : capture;
        if (options.scale)
            Redraw(*capture, target, AddView(target));

        BBitmapStream*& source = retained.source;
        source = MakeBitmapStream(target);

        BMallocIO jpeg;
        Translate(DefaultRoster(), source, &jpeg);

        const JpegBytes bytes = BytesOf(jpeg);
        WriteImageResponse(output, bytes.data, bytes.length, options.debug);
    } catch (const SnapshotFailure& failure) {
        WriteErrorPage(output, failure.Message());
        // From here on standard error is standard output, as after every failure page; only
        // now, so that a failed write of the page still leaves the operator's line where the
        // web server logs it.
        dup2(STDOUT_FILENO, STDERR_FILENO);
    }
    return 0;
}
