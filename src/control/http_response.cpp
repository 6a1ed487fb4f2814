/*
 * Turns one answer into the bytes put on the connection. encoded() builds the head as text, takes
 * the reason phrase and the type name from the two static lookups, and appends the body bytes
 * unchanged after the blank line.
 */
#include "control/http_response.h"

#include <string>

namespace rudodivo {

std::string_view HttpResponse::reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

std::string_view HttpResponse::contentTypeText(ContentType type)
{
    return type == ContentType::binary ? "application/octet-stream" : "application/json";
}

std::vector<uint8_t> HttpResponse::encoded() const
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
    head += reasonPhrase(status);
    head += "\r\nContent-Type: ";
    head += contentTypeText(contentType);
    // Counts the bytes of the body, so an answer made by empty() says 0 and its encoding ends at
    // the blank line.
    head += "\r\nContent-Length: " + std::to_string(body.size());
    head += "\r\nConnection: close\r\n\r\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

}  // namespace rudodivo
