#include <TranslatorRoster.h>

#include <cerrno>
#include <new>

#include "FailureLog.h"
#include "JpegTranslator.h"

BTranslator::~BTranslator() = default;

BTranslatorRoster::BTranslatorRoster() = default;

BTranslatorRoster::~BTranslatorRoster() = default;

BTranslatorRoster* BTranslatorRoster::Default() {
    // Made once, on first use, with the translators this platform installs; it lives as long as
    // the process. Null, with errno ENOMEM, when there is no memory for it or them.
    static BTranslatorRoster* roster = []() noexcept -> BTranslatorRoster* {
        std::unique_ptr<BTranslatorRoster> made(new (std::nothrow) BTranslatorRoster);
        std::unique_ptr<BTranslator> jpeg(new (std::nothrow) JpegTranslator);
        if (made != nullptr && jpeg != nullptr) {
            try {
                made->fTranslators.reserve(1);
                made->AddTranslator(std::move(jpeg));
                return made.release();
            } catch (const std::bad_alloc&) {
            }
        }
        errno = ENOMEM;
        LogFailure("no memory for the translator roster");
        return nullptr;
    }();
    return roster;
}

void BTranslatorRoster::AddTranslator(std::unique_ptr<BTranslator> translator) {
    if (!translator)
        return;
    try {
        fTranslators.push_back(std::move(translator));
    } catch (const std::bad_alloc&) {
        LogFailure("no memory to install the translator \"%s\"", translator->Name());
    }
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
