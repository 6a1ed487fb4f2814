#pragma once

// One answer of the control plane. Every answer closes its connection, so
// the encoding always says "Connection: close" and carries no other header
// beside the content type and length (no Date, no Server).

#include <cstdint>
#include <string_view>
#include <vector>

namespace rudodivo {

struct HttpResponse {
    enum class ContentType {
        json,    // "application/json": the ping reply and every empty refusal
        binary,  // "application/octet-stream": the sealed replies
    };

    int status = 200;
    std::vector<uint8_t> body;
    ContentType contentType = ContentType::json;

    // A refusal: the status with an empty JSON-typed body.
    static HttpResponse empty(int status) { return HttpResponse{status, {}, ContentType::json}; }

    // The status line, the three headers, the blank line and the body.
    std::vector<uint8_t> encoded() const;

    // "OK", "Bad Request", … for the statuses the control plane sends;
    // "Status" for any other.
    static std::string_view reasonPhrase(int status);

    static std::string_view contentTypeText(ContentType type);
};

}  // namespace rudodivo
