#include "XAuthority.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The address families of the authority file that X.h names.
constexpr unsigned short kFamilyInternet = 0;
constexpr unsigned short kFamilyInternet6 = 6;

char kCookieName[] = "MIT-MAGIC-COOKIE-1";

struct Address {
    unsigned short family = FamilyLocal;
    const char* bytes = nullptr;
    unsigned short length = 0;
};

}  // namespace

XAuthority::XAuthority(int socket, int display) {
    const int saved = errno;
    sockaddr_storage peer = {};
    socklen_t peerLength = sizeof peer;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        peer.ss_family = AF_UNIX;

    Address address;
    if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            address = {kFamilyInternet, reinterpret_cast<const char*>(&v6->sin6_addr) + 12, 4};
        } else {
            address = {kFamilyInternet6, reinterpret_cast<const char*>(&v6->sin6_addr), 16};
        }
    } else if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        address = {kFamilyInternet, reinterpret_cast<const char*>(&v4->sin_addr), 4};
    }
    // A local server, or this host's own loopback address, is known by this host's name.
    const bool loopback =
        address.family == kFamilyInternet && std::memcmp(address.bytes, "\x7f\0\0\x01", 4) == 0;
    char hostName[256];
    if (address.bytes == nullptr || loopback) {
        if (gethostname(hostName, sizeof hostName) != 0) {
            errno = saved;
            return;
        }
        hostName[sizeof hostName - 1] = '\0';
        address = {FamilyLocal, hostName, (unsigned short)std::strlen(hostName)};
    }

    char number[16];
    const int numberLength = std::snprintf(number, sizeof number, "%d", display);
    char* names[] = {kCookieName};
    const int nameLengths[] = {int(sizeof kCookieName - 1)};
    fEntry = XauGetBestAuthByAddr(address.family, address.length, address.bytes,
                                  (unsigned short)numberLength, number, 1, names, nameLengths);
    if (fEntry != nullptr) {
        fInfo.name = fEntry->name;
        fInfo.namelen = fEntry->name_length;
        fInfo.data = fEntry->data;
        fInfo.datalen = fEntry->data_length;
    }
    // Reading the file sets errno whether or not it holds a cookie.
    errno = saved;
}

XAuthority::~XAuthority() {
    if (fEntry != nullptr)
        XauDisposeAuth(fEntry);
}
