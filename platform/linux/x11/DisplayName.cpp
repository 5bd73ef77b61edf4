#include "DisplayName.h"

#include <sys/stat.h>

#include <cstring>

namespace {

// TCP ports end at 65535; X servers count from 6000.
constexpr long kLargestDisplay = 65535 - 6000;

// A decimal number of digits only, up to limit.
bool ReadNumber(const char* begin, const char* end, long limit, int* value) {
    if (begin == end)
        return false;
    long number = 0;
    for (const char* at = begin; at < end; at++) {
        if (*at < '0' || *at > '9')
            return false;
        number = number * 10 + (*at - '0');
        if (number > limit)
            return false;
    }
    *value = int(number);
    return true;
}

bool CopyTo(char (&field)[sizeof(DisplayName::host)], const char* begin, const char* end) {
    const size_t length = size_t(end - begin);
    if (length >= sizeof field)
        return false;
    std::memcpy(field, begin, length);
    field[length] = '\0';
    return true;
}

bool IsSocket(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISSOCK(info.st_mode);
}

// A path names the socket itself, or the socket and, after its last dot, a screen.
bool ParseSocketPath(const char* name, DisplayName* parsed) {
    parsed->transport = DisplayName::Transport::kSocketPath;
    parsed->display = 0;
    parsed->screen = 0;
    const char* end = name + std::strlen(name);
    if (!CopyTo(parsed->host, name, end))
        return false;
    if (IsSocket(parsed->host))
        return true;
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr || std::strchr(dot, '/') != nullptr ||
        !ReadNumber(dot + 1, end, 65535, &parsed->screen))
        return false;
    return CopyTo(parsed->host, name, dot) && IsSocket(parsed->host);
}

}  // namespace

bool ParseDisplayName(const char* name, DisplayName* parsed) {
    *parsed = DisplayName();
    if (name == nullptr || name[0] == '\0')
        return false;
    if (name[0] == '/')
        return ParseSocketPath(name, parsed);

    const char* end = name + std::strlen(name);
    const char* host = name;
    bool tcp = false;
    bool protocolUnix = false;
    if (const char* slash = std::strchr(name, '/'); slash != nullptr) {
        const size_t length = size_t(slash - name);
        if (length == 4 && std::strncmp(name, "unix", 4) == 0) {
            protocolUnix = true;
        } else if ((length == 3 && std::strncmp(name, "tcp", 3) == 0) ||
                   (length == 4 && std::strncmp(name, "inet", 4) == 0) ||
                   (length == 5 && std::strncmp(name, "inet6", 5) == 0)) {
            tcp = true;
        } else {
            return false;
        }
        host = slash + 1;
    }

    // The display follows the last colon: an IPv6 address holds colons of its own.
    const char* colon = std::strrchr(host, ':');
    if (colon == nullptr)
        return false;
    const char* dot = std::strchr(colon, '.');
    const char* numberEnd = dot != nullptr ? dot : end;
    if (!ReadNumber(colon + 1, numberEnd, kLargestDisplay, &parsed->display))
        return false;
    if (dot != nullptr && !ReadNumber(dot + 1, end, 65535, &parsed->screen))
        return false;

    const char* hostEnd = colon;
    if (hostEnd - host >= 2 && host[0] == '[' && hostEnd[-1] == ']') {
        host++;
        hostEnd--;
    }
    const bool local = !tcp && (protocolUnix || hostEnd == host ||
                                (hostEnd - host == 4 && std::strncmp(host, "unix", 4) == 0));
    if (local) {
        parsed->transport = DisplayName::Transport::kLocal;
        return true;
    }
    parsed->transport = DisplayName::Transport::kTcp;
    if (hostEnd == host) {
        static const char kLoopback[] = "localhost";
        return CopyTo(parsed->host, kLoopback, kLoopback + sizeof kLoopback - 1);
    }
    return CopyTo(parsed->host, host, hostEnd);
}
