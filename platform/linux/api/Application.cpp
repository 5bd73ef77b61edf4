#include <Application.h>

#include "ParallelRun.h"

BApplication* be_app = nullptr;

BApplication::BApplication(const char* signature) : fSignature(signature ? signature : "") {
    be_app = this;
    // The redraw's and the encoder's threads start while the screen is read, not after.
    StartThreadsAhead(ThreadsToUse() - 1);
}

BApplication::~BApplication() {
    if (be_app == this)
        be_app = nullptr;
}
