#pragma once

#include <string>

// The bytes of the 500 page for a message, with the failure line's error description.
inline std::string ExpectedErrorPage(const std::string& message, const std::string& description) {
    return "Status: 500 Internal Error\n"
           "Content-Type: text/html\n\n"
           "<html><head><title>500 Internal Server Error</title></head><body>"
           "<h1>operation failed</h1>\n" +
           message + ": " + description + "\n</body></html>\n";
}

// The success header block that precedes the image bytes.
inline const std::string kImageHeader = "Status: 200 OK\r\nContent-Type: image/jpeg\r\n\r\n";

// The page's HTML alone, after its header block: what the stream's last part carries.
inline std::string ExpectedErrorHtml(const std::string& message, const std::string& description) {
    const std::string page = ExpectedErrorPage(message, description);
    return page.substr(page.find("\n\n") + 2);
}
