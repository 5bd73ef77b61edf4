#pragma once

// How libjpeg-turbo is asked to encode.
struct JpegSettings {
    int quality;
    // One of TurboJPEG's TJSAMP_* values.
    int subsampling;
    // TurboJPEG TJFLAG_* bits.
    int flags;
};
