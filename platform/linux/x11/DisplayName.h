#pragma once

#include <sys/un.h>

// Where an X display name says the server listens, and which of its screens it names. The forms
// read, as xcb reads them:
//   [unix/][unix]:N[.S]        the local server N, on its abstract and then its file socket
//   [tcp/|inet/|inet6/]HOST:N[.S] TCP port 6000 + N of HOST (a name, an IPv4 address, an IPv6
//                              address bare or in brackets)
//   /path/to/socket[.S]        a socket file of the server's own
struct DisplayName {
    enum class Transport { kLocal, kSocketPath, kTcp };

    Transport transport = Transport::kLocal;
    // The host, for kTcp; the socket's path, for kSocketPath.
    char host[sizeof(sockaddr_un::sun_path)] = {};
    // The display number, as the server's authority entries name it.
    int display = 0;
    int screen = 0;
};

// False for a name of none of those forms.
bool ParseDisplayName(const char* name, DisplayName* parsed);
