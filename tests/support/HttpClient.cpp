#include "HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "Descriptor.h"

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("can not send the request");
        sent += size_t(n);
    }
}

// Everything the server sends until it closes the connection.
std::string ReceiveAll(int fd) {
    std::string bytes;
    char chunk[65536];
    while (true) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error("no answer from the server in time");
        if (n == 0)
            return bytes;
        bytes.append(chunk, size_t(n));
    }
}

// The body of a chunked message: hexadecimal sizes, each followed by that many bytes.
std::string Unchunked(const std::string& message, size_t at) {
    std::string body;
    while (true) {
        size_t lineEnd = message.find("\r\n", at);
        if (lineEnd == std::string::npos)
            throw std::runtime_error("the chunked body ends inside a chunk size");
        std::string line = message.substr(at, lineEnd - at);
        char* end = nullptr;
        unsigned long size = std::strtoul(line.c_str(), &end, 16);
        if (end == line.c_str())
            throw std::runtime_error("not a chunk size: " + line);
        at = lineEnd + 2;
        if (size == 0)
            return body;
        if (message.size() < at + size + 2 || message.compare(at + size, 2, "\r\n") != 0)
            throw std::runtime_error("the chunked body ends inside a chunk");
        body.append(message, at, size);
        at += size + 2;
    }
}

}  // namespace

std::string HttpResponse::Header(const std::string& lowerCaseName) const {
    auto found = headers.find(lowerCaseName);
    return found == headers.end() ? "" : found->second;
}

HttpResponse HttpGet(int port, const std::string& target, int timeoutSeconds) {
    return HttpRequest(port, "GET", target, "127.0.0.1:" + std::to_string(port), timeoutSeconds);
}

HttpResponse HttpRequest(int port, const std::string& method, const std::string& target,
                         const std::string& host, int timeoutSeconds, const std::string& body) {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (!body.empty())
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return HttpExchange(port, request + "Connection: close\r\n\r\n" + body, timeoutSeconds);
}

HttpResponse HttpExchange(int port, const std::string& request, int timeoutSeconds) {
    Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.Get() < 0)
        throw std::runtime_error("can not make a socket");
    timeval timeout{timeoutSeconds, 0};
    setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(socket.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("can not connect to port " + std::to_string(port) + ": " +
                                 std::strerror(errno));

    SendAll(socket.Get(), request);
    const std::string message = ReceiveAll(socket.Get());

    size_t headEnd = message.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        throw std::runtime_error("the response ends inside its header:\n" + message);
    HttpResponse response;
    size_t lineEnd = message.find("\r\n");
    const std::string statusLine = message.substr(0, lineEnd);
    if (statusLine.compare(0, 9, "HTTP/1.1 ") != 0)
        throw std::runtime_error("not an HTTP/1.1 status line: " + statusLine);
    response.status = std::atoi(statusLine.c_str() + 9);
    while (lineEnd < headEnd) {
        size_t start = lineEnd + 2;
        lineEnd = message.find("\r\n", start);
        const std::string line = message.substr(start, lineEnd - start);
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            throw std::runtime_error("not a header line: " + line);
        std::string& value = response.headers[Lower(line.substr(0, colon))];
        value += (value.empty() ? "" : ", ") + Trimmed(line.substr(colon + 1));
    }

    const size_t bodyStart = headEnd + 4;
    // The answer to HEAD has the framing of the GET it stands for, and no body.
    if (request.compare(0, 5, "HEAD ") == 0) {
        if (message.size() != bodyStart)
            throw std::runtime_error("a body came after the head of a HEAD response");
    } else if (Lower(response.Header("transfer-encoding")) == "chunked") {
        response.body = Unchunked(message, bodyStart);
    } else if (!response.Header("content-length").empty()) {
        size_t length = std::stoul(response.Header("content-length"));
        if (message.size() - bodyStart != length)
            throw std::runtime_error("Content-Length " + std::to_string(length) + ", but " +
                                     std::to_string(message.size() - bodyStart) + " bytes came");
        response.body = message.substr(bodyStart);
    } else {
        response.body = message.substr(bodyStart);
    }
    return response;
}
