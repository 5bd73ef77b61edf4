// A stand-in for the platform layer that fails the step named by GLIMMERPANE_SCRIPT, so every
// failure the program reports can be driven on demand. Without a script every step succeeds:
// the screen is a small fixed picture and the "JPEG" is a fixed byte string.

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <Application.h>
#include <Bitmap.h>
#include <BitmapStream.h>
#include <DataIO.h>
#include <Screen.h>
#include <TranslatorRoster.h>
#include <View.h>

#include "ScriptedPlatform.h"

namespace {

// Whether the script fails the step; a failure for want of memory leaves errno ENOMEM, as the
// real platform's does.
bool Scripted(const char* step) {
    const char* script = std::getenv(kScriptVariable);
    if (script == nullptr)
        return false;
    if (std::strcmp(script, step) == 0)
        return true;
    const size_t length = std::strlen(step);
    if (std::strncmp(script, step, length) == 0 &&
        std::strcmp(script + length, kOutOfMemory) == 0) {
        errno = ENOMEM;
        return true;
    }
    return false;
}

struct Body {
    const void* bytes = nullptr;
    size_t length = 0;
};

// A body whose second page can not be read: a write of it stops after the first page.
Body TruncatingBody() {
    static const Body body = [] {
        size_t page = size_t(sysconf(_SC_PAGESIZE));
        void* pages =
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            return Body{};
        std::memset(pages, kBodyByte, page);
        mprotect(static_cast<char*>(pages) + page, page, PROT_NONE);
        return Body{pages, 2 * page};
    }();
    return body;
}

}  // namespace

// The program makes its view and its bitmap stream with new (std::nothrow), and nothing else
// of either size: the scripted step fails the allocation of its object's size.
static_assert(sizeof(BView) != sizeof(BBitmapStream));

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if ((size == sizeof(BView) && Scripted("view")) ||
        (size == sizeof(BBitmapStream) && Scripted("stream")))
        return nullptr;
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BApplication* be_app = nullptr;

BApplication::BApplication(const char* signature) : fSignature(signature) {
    be_app = this;
}

BApplication::~BApplication() {
    be_app = nullptr;
}

int32 BytesPerPixel(color_space space) {
    return space == B_RGB32 ? 4 : 0;
}

struct BScreen::Backend {};

BScreen::BScreen(screen_id) {}
BScreen::~BScreen() = default;

bool BScreen::IsValid() const {
    return true;
}

BRect BScreen::Frame() const {
    return BRect(0, 0, 7, 5);
}

// Pixels in a vector of their own.
class BBitmap::Storage {
public:
    explicit Storage(size_t bytes) : pixels(bytes) {}
    std::vector<uint8> pixels;
};

status_t BScreen::GetBitmap(BBitmap** screenShot, bool, BRect*) {
    if (Scripted("capture"))
        return B_ERROR;
    auto storage = std::make_unique<BBitmap::Storage>(8 * 6 * 4);
    uint8* bits = storage->pixels.data();
    *screenShot = new BBitmap(Frame(), B_RGB32, 8 * 4, std::move(storage), bits);
    return B_OK;
}

BBitmap* BBitmap::Create(BRect bounds, color_space space, bool, bool) noexcept {
    if (Scripted("bitmap"))
        return nullptr;
    int64 width = int64(bounds.Width()) + 1;
    int64 height = int64(bounds.Height()) + 1;
    if (width < 1 || height < 1 || width * height > (int64(1) << 24))
        return nullptr;
    auto storage = std::make_unique<Storage>(size_t(width * height) * 4);
    uint8* bits = storage->pixels.data();
    return new BBitmap(bounds, space, int32(width * 4), std::move(storage), bits);
}

BBitmap::BBitmap(BRect bounds, color_space space, int32 bytesPerRow,
                 std::unique_ptr<Storage> storage, uint8* bits)
    : fBounds(bounds),
      fColorSpace(space),
      fBytesPerRow(bytesPerRow),
      fStorage(std::move(storage)),
      fBits(bits) {}

BBitmap::~BBitmap() = default;

int64 BBitmap::BitsLength() const {
    return int64(fBytesPerRow) * Height();
}

int32 BBitmap::Width() const {
    return int32(fBounds.Width()) + 1;
}

int32 BBitmap::Height() const {
    return int32(fBounds.Height()) + 1;
}

bool BBitmap::Lock() {
    fLock.lock();
    return true;
}

void BBitmap::Unlock() {
    fLock.unlock();
}

void BBitmap::AddChild(BView* view) {
    view->fTarget = this;
    fChildren.emplace_back(view);
}

BView::BView(BRect frame, const char* name, uint32, uint32) : fFrame(frame), fName(name) {}

BView::~BView() = default;

BRect BView::Bounds() const {
    return BRect(0, 0, fFrame.Width(), fFrame.Height());
}

void BView::DrawBitmap(const BBitmap*, BRect, BRect) {}

BDataIO::~BDataIO() = default;

ssize_t BPositionIO::Read(void*, size_t) {
    return B_NOT_ALLOWED;
}

ssize_t BPositionIO::Write(const void* buffer, size_t size) {
    ssize_t count = WriteAt(Position(), buffer, size);
    if (count > 0)
        Seek(count, SEEK_CUR);
    return count;
}

BMallocIO::BMallocIO() = default;

BMallocIO::~BMallocIO() {
    std::free(fData);
}

const void* BMallocIO::Buffer() const {
    if (Scripted("buffer"))
        return nullptr;
    if (Scripted("write"))
        return TruncatingBody().bytes;
    return fData;
}

size_t BMallocIO::BufferLength() const {
    if (Scripted("write"))
        return TruncatingBody().length;
    return fLength;
}

ssize_t BMallocIO::ReadAt(off_t, void*, size_t) {
    return B_NOT_ALLOWED;
}

ssize_t BMallocIO::WriteAt(off_t position, const void* buffer, size_t size) {
    if (position != off_t(fLength))
        return B_NOT_ALLOWED;
    fData = static_cast<uint8*>(std::realloc(fData, fLength + size));
    std::memcpy(fData + fLength, buffer, size);
    fLength += size;
    return ssize_t(size);
}

off_t BMallocIO::Seek(off_t position, uint32 whence) {
    fPosition = whence == SEEK_CUR ? fPosition + position : position;
    return fPosition;
}

status_t BMallocIO::GetSize(off_t* size) const {
    *size = off_t(fLength);
    return B_OK;
}

status_t BMallocIO::SetSize(off_t) {
    return B_NOT_ALLOWED;
}

BBitmapStream::BBitmapStream(BBitmap* bitmap) : fBitmap(bitmap) {}

BBitmapStream::~BBitmapStream() = default;

ssize_t BBitmapStream::ReadAt(off_t, void*, size_t) {
    return B_NOT_ALLOWED;
}

ssize_t BBitmapStream::WriteAt(off_t, const void*, size_t) {
    return B_NOT_ALLOWED;
}

off_t BBitmapStream::Seek(off_t, uint32) {
    return 0;
}

status_t BBitmapStream::GetSize(off_t*) const {
    return B_NOT_ALLOWED;
}

status_t BBitmapStream::SetSize(off_t) {
    return B_NOT_ALLOWED;
}

BTranslator::~BTranslator() = default;
BTranslatorRoster::BTranslatorRoster() = default;
BTranslatorRoster::~BTranslatorRoster() = default;

BTranslatorRoster* BTranslatorRoster::Default() {
    static BTranslatorRoster roster;
    return Scripted("roster") ? nullptr : &roster;
}

void BTranslatorRoster::AddTranslator(std::unique_ptr<BTranslator>) {}

status_t BTranslatorRoster::Translate(BPositionIO*, const translator_info*, BMessage*,
                                      BPositionIO* destination, uint32 wantOutType, uint32,
                                      const char*) {
    if (Scripted("translate") || wantOutType != B_JPEG_FORMAT)
        return B_NO_TRANSLATOR;
    return destination->Write(kScriptedBody, sizeof kScriptedBody - 1) > 0 ? B_OK : B_ERROR;
}
