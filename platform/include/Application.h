#pragma once

#include <string>

// The application object: it names the program to the platform for as long as it lives.
// It has no message loop and starts no thread.
class BApplication {
public:
    explicit BApplication(const char* signature);
    ~BApplication();

    BApplication(const BApplication&) = delete;
    BApplication& operator=(const BApplication&) = delete;

    // Nothing here reads it back; kept for the API's shape.
    const char* Signature() const { return fSignature.c_str(); }

private:
    std::string fSignature;
};

// The application object of the process, or null while there is none.
extern BApplication* be_app;
