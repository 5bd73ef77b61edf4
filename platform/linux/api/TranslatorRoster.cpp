#include <TranslatorRoster.h>

#include <new>

#include "JpegTranslator.h"

BTranslator::~BTranslator() = default;

BTranslatorRoster::BTranslatorRoster() = default;

BTranslatorRoster::~BTranslatorRoster() = default;

BTranslatorRoster* BTranslatorRoster::Default() {
    // Made once, on first use, with the translators this platform installs; it lives as long as
    // the process.
    static BTranslatorRoster* roster = [] {
        auto* made = new (std::nothrow) BTranslatorRoster;
        if (made != nullptr)
            made->AddTranslator(std::make_unique<JpegTranslator>());
        return made;
    }();
    return roster;
}

void BTranslatorRoster::AddTranslator(std::unique_ptr<BTranslator> translator) {
    if (translator)
        fTranslators.push_back(std::move(translator));
}

status_t BTranslatorRoster::Translate(BPositionIO* source, const translator_info* info,
                                      BMessage* ioExtension, BPositionIO* destination,
                                      uint32 wantOutType, uint32, const char*) {
    if (source == nullptr || destination == nullptr)
        return B_BAD_VALUE;
    if (info != nullptr) {
        if (info->translator < 0 || info->translator >= CountTranslators())
            return B_NO_TRANSLATOR;
        return fTranslators[info->translator]->Translate(source, ioExtension, wantOutType,
                                                         destination);
    }
    for (auto& translator : fTranslators) {
        if (translator->CanTranslate(source, wantOutType))
            return translator->Translate(source, ioExtension, wantOutType, destination);
    }
    return B_NO_TRANSLATOR;
}
