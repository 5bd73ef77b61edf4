#pragma once

#include <TranslatorRoster.h>

#include "JpegBands.h"
#include "JpegSettings.h"

// B_RGB32 bitmaps (from a BBitmapStream or any stream in its format) to baseline JPEG, through
// libjpeg-turbo's libjpeg interface with the settings given and nothing else. A failure leaves
// errno naming its cause, and a line on standard error. It keeps the encoder of the last
// picture for the next of the same size (the stream's frames), and lives as long as the roster.
class JpegTranslator : public BTranslator {
public:
    using Settings = JpegSettings;

    explicit JpegTranslator(Settings settings = kScreenJpegSettings) : fSettings(settings) {}

    const char* Name() const override { return "JPEG images"; }
    bool CanTranslate(BPositionIO* source, uint32 outType) override;
    status_t Translate(BPositionIO* source, BMessage* ioExtension, uint32 outType,
                       BPositionIO* destination) override;

private:
    Settings fSettings;
    JpegEncoder fEncoder;
};
