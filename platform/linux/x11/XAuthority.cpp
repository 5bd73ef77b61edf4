#include "XAuthority.h"

#include <X11/Xauth.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ErrnoKeeper.h"
#include "FailureLog.h"

namespace {

// The address families of the authority file that X.h names.
constexpr uint16 kFamilyInternet = 0;
constexpr uint16 kFamilyInternet6 = 6;

const char* KindOf(mode_t type) {
    switch (type) {
        case S_IFIFO:
            return "a FIFO";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFDIR:
            return "a directory";
        case S_IFSOCK:
            return "a socket";
        default:
            return "not a regular file";
    }
}

double Seconds(int milliseconds) {
    return double(milliseconds) / 1000;
}

// A field of an entry: a big-endian 16-bit length, then as many bytes.
struct Field {
    const uint8* bytes = nullptr;
    uint16 length = 0;

    bool Is(const void* other, size_t otherLength) const {
        return length == otherLength && (length == 0 || std::memcmp(bytes, other, length) == 0);
    }
};

class EntryReader {
public:
    EntryReader(const uint8* at, size_t size) : fAt(at), fLeft(size) {}

    bool Short(uint16* value) {
        if (fLeft < 2)
            return false;
        *value = uint16(fAt[0] << 8 | fAt[1]);
        fAt += 2;
        fLeft -= 2;
        return true;
    }
    bool Counted(Field* field) {
        if (!Short(&field->length) || fLeft < field->length)
            return false;
        field->bytes = fAt;
        fAt += field->length;
        fLeft -= field->length;
        return true;
    }

private:
    const uint8* fAt;
    size_t fLeft;
};

}  // namespace

AuthorityFile::AuthorityFile() {
    const ErrnoKeeper keep;
    fPath = XauFileName();
    if (fPath != nullptr && fPath[0] != '\0')
        fRead.emplace(fPath, kMaxBytes);
}

const uint8* AuthorityFile::Bytes(const Deadline& deadline, size_t* size) {
    *size = 0;
    if (!fRead)
        return nullptr;
    const ErrnoKeeper keep;
    const int allowed = deadline.RemainingMilliseconds();
    const SmallFileRead::Outcome outcome = fRead->Wait(deadline);
    switch (outcome) {
        case SmallFileRead::Outcome::kRead:
            *size = fRead->Size();
            return fRead->Bytes();
        case SmallFileRead::Outcome::kMissing:
            break;
        case SmallFileRead::Outcome::kNotRegular:
            if (fRead->FileType() == S_IFCHR && fRead->Device() == makedev(1, 3))
                break;
            LogFailure("authority file %s is %s: connecting without a cookie", fPath,
                       KindOf(fRead->FileType()));
            break;
        case SmallFileRead::Outcome::kTooLarge:
            LogFailure(
                "authority file %s holds %lld bytes, over the %zu read: connecting "
                "without a cookie",
                fPath, (long long)fRead->FileSize(), kMaxBytes);
            break;
        case SmallFileRead::Outcome::kFailed:
            if (const int error = fRead->Error();
                error == EMFILE || error == ENFILE || error == ENOMEM) {
                fOutOfResources = error;
                // Not the file's fault: without it the server would refuse a healthy run.
                LogFailure("can not read authority file %s: %s", fPath,
                           std::strerror(fRead->Error()));
                break;
            }
            LogFailure("can not read authority file %s: %s: connecting without a cookie", fPath,
                       std::strerror(fRead->Error()));
            break;
        case SmallFileRead::Outcome::kLate:
            LogFailure("authority file %s was not read within %g s: connecting without a cookie",
                       fPath, Seconds(allowed));
            break;
    }
    return nullptr;
}

XAuthority::XAuthority(const uint8* file, size_t size, int socket, int display) {
    if (file == nullptr)
        return;
    const ErrnoKeeper keep;
    sockaddr_storage peer = {};
    socklen_t peerLength = sizeof peer;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        peer.ss_family = AF_UNIX;

    // As xcb names the server: a local one, or this host's own loopback address, by this host's
    // name; another family has no cookie.
    uint16 family = FamilyLocal;
    const void* address = nullptr;
    size_t addressLength = 0;
    if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            address = reinterpret_cast<const uint8*>(&v6->sin6_addr) + 12;
            addressLength = 4;
            family = kFamilyInternet;
        } else if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) {
            address = &v6->sin6_addr;
            addressLength = 16;
            family = kFamilyInternet6;
        }
    } else if (peer.ss_family == AF_INET) {
        address = &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr;
        addressLength = 4;
        family = kFamilyInternet;
    } else if (peer.ss_family != AF_UNIX) {
        return;
    }
    if (family == kFamilyInternet && std::memcmp(address, "\x7f\0\0\x01", 4) == 0)
        family = FamilyLocal;
    char hostName[256];
    if (family == FamilyLocal) {
        if (gethostname(hostName, sizeof hostName) != 0) {
            return;
        }
        hostName[sizeof hostName - 1] = '\0';
        address = hostName;
        addressLength = std::strlen(hostName);
    }
    char number[16];
    const int numberLength = std::snprintf(number, sizeof number, "%d", display);

    EntryReader reader(file, size);
    uint16 entryFamily;
    Field entryAddress, entryNumber, entryName, entryData;
    while (reader.Short(&entryFamily) && reader.Counted(&entryAddress) &&
           reader.Counted(&entryNumber) && reader.Counted(&entryName) &&
           reader.Counted(&entryData)) {
        const bool server = entryFamily == FamilyWild ||
                            (entryFamily == family && entryAddress.Is(address, addressLength));
        const bool displayMatches =
            entryNumber.length == 0 || entryNumber.Is(number, size_t(numberLength));
        if (server && displayMatches && entryName.Is(kName, sizeof kName - 1)) {
            fData = entryData.bytes;
            fDataLength = entryData.length;
            break;
        }
    }
}
