#pragma once

#include <memory>
#include <vector>

#include "DataIO.h"

class BMessage;

// Four-character type codes.
constexpr uint32 B_TRANSLATOR_BITMAP = 0x62697473;  // 'bits'
constexpr uint32 B_JPEG_FORMAT = 0x4A504547;        // 'JPEG'

// Names one installed translator, by its place in the roster.
struct translator_info {
    int32 translator;
    uint32 type;
};

// A converter from one data format to another.
class BTranslator {
public:
    virtual ~BTranslator();
    virtual const char* Name() const = 0;
    // Whether it can turn what the source holds into outType. Leaves the source's position.
    virtual bool CanTranslate(BPositionIO* source, uint32 outType) = 0;
    virtual status_t Translate(BPositionIO* source, BMessage* ioExtension, uint32 outType,
                               BPositionIO* destination) = 0;
};

// The translators installed in the process.
class BTranslatorRoster {
public:
    // The process-wide roster with the installed translators, made on first use; null when it
    // can not be made.
    static BTranslatorRoster* Default();

    BTranslatorRoster();
    ~BTranslatorRoster();

    BTranslatorRoster(const BTranslatorRoster&) = delete;
    BTranslatorRoster& operator=(const BTranslatorRoster&) = delete;

    // Installs the translator; without memory for it, leaves it out. Never throws.
    void AddTranslator(std::unique_ptr<BTranslator> translator);
    int32 CountTranslators() const { return int32(fTranslators.size()); }

    // Translates the source into wantOutType through the translator info names, or through
    // the first one that can when info is null. B_NO_TRANSLATOR when none can. The source says
    // what it holds: the hints are kept for the API's shape.
    status_t Translate(BPositionIO* source, const translator_info* info, BMessage* ioExtension,
                       BPositionIO* destination, uint32 wantOutType, uint32 hintType = 0,
                       const char* hintMIME = nullptr);

private:
    std::vector<std::unique_ptr<BTranslator>> fTranslators;
};
