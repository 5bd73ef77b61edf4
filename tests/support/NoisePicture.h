#pragma once

#include "XClient.h"

// Fills the root window with random pixels, the same at every call: a picture no JPEG makes
// small, so that a response is far larger than a pipe's or a socket's buffer.
void PaintNoise(XClient& client);
