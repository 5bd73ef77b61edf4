#pragma once

#include <map>
#include <string>

// One HTTP/1.1 response, its framing undone.
struct HttpResponse {
    int status = 0;
    // Header names in lower case; a field that came more than once holds its values joined by
    // ", ", as the field list they make.
    std::map<std::string, std::string> headers;
    std::string body;

    std::string Header(const std::string& lowerCaseName) const;
};

// Sends "GET target" to 127.0.0.1:port and reads the whole response. Throws when the connection
// fails, stays silent for the timeout, or the response ends before its framing says it does.
HttpResponse HttpGet(int port, const std::string& target, int timeoutSeconds = 30);

// The same with the method and the Host header given, and a body when one is given.
HttpResponse HttpRequest(int port, const std::string& method, const std::string& target,
                         const std::string& host, int timeoutSeconds = 30,
                         const std::string& body = "");

// Sends the bytes as they are, a whole request, and reads the response as HttpGet does.
HttpResponse HttpExchange(int port, const std::string& request, int timeoutSeconds = 30);
