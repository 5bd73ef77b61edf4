#pragma once

#include <map>
#include <string>

// One HTTP/1.1 response, its framing undone.
struct HttpResponse {
    int status = 0;
    // Header names in lower case.
    std::map<std::string, std::string> headers;
    std::string body;

    std::string Header(const std::string& lowerCaseName) const;
};

// Sends "GET target" to 127.0.0.1:port and reads the whole response. Throws when the connection
// fails, stays silent for the timeout, or the response ends before its framing says it does.
HttpResponse HttpGet(int port, const std::string& target, int timeoutSeconds = 30);

// The same with the method and the Host header given.
HttpResponse HttpRequest(int port, const std::string& method, const std::string& target,
                         const std::string& host, int timeoutSeconds = 30);
