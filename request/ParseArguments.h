#pragma once

#include "SnapshotOptions.h"

#include <cstdint>

// One number word: decimal, after optional white space and one sign; the rest of the word is
// ignored, a word without digits reads as 0, and a value beyond 32 bits reads as the nearest
// limit with errno set to ERANGE.
int32_t ReadNumber(const char* word);

// Reads up to three words after the program name: width, height, "debug". Cannot fail.
SnapshotOptions ParseArguments(int argc, const char* const argv[]);
