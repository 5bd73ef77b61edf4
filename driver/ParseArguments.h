#pragma once

#include "SnapshotOptions.h"

// Reads up to three words after the program name: width, height, "debug". Cannot fail.
SnapshotOptions ParseArguments(int argc, const char* const argv[]);
