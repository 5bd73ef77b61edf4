#include <Application.h>

BApplication* be_app = nullptr;

BApplication::BApplication(const char* signature) : fSignature(signature ? signature : "") {
    be_app = this;
}

BApplication::~BApplication() {
    if (be_app == this)
        be_app = nullptr;
}
