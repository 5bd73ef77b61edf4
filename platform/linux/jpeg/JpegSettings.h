#pragma once

#include <turbojpeg.h>

// How libjpeg-turbo is asked to encode.
struct JpegSettings {
    int quality;
    // One of TurboJPEG's TJSAMP_* values.
    int subsampling;
    // TurboJPEG TJFLAG_* bits.
    int flags;
};

// Chosen for screen content; the README gives the figures behind them.
constexpr JpegSettings kScreenJpegSettings = {90, TJSAMP_420, 0};
