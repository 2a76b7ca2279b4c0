/*
 * Builds the agent's answers: json_response and text_response fill a fresh Response and finish
 * through with_cors. never_a_document and loads_a_document serve the connection and the router as
 * the guards against rendering. Headers are name-value pairs. set_header is used wherever an
 * earlier value must give way, and emplace_back only on a response just created.
 */
#include "agent/responses.h"

#include "toolchain/strings_util.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace morvane::http {

Response with_cors(Response response) {
    set_header(response.headers, "Access-Control-Allow-Origin", "*");
    set_header(response.headers, "Access-Control-Allow-Methods", "GET, HEAD, POST, OPTIONS");
    set_header(response.headers, "Access-Control-Allow-Headers", "Content-Type, Range, X-Morvane-Token");
    return response;
}

Response json_response(unsigned status, std::string json) {
    Response response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = std::move(json);
    return with_cors(std::move(response));
}

Response text_response(unsigned status, std::string text) {
    Response response;
    response.status = status;
    response.body = std::move(text);
    return with_cors(std::move(response));
}

Response never_a_document(Response response) {
    set_header(response.headers, "X-Content-Type-Options", "nosniff");
    set_header(response.headers, "Content-Security-Policy", "default-src 'none'; sandbox; frame-ancestors 'none'");
    return response;
}

bool loads_a_document(Request const& request) {
    static constexpr std::array<std::string_view, 6> kDocumentDestinations = {
        "document", "iframe", "frame", "fencedframe", "object", "embed",
    };
    // Every header is examined, so a request with several Sec-Fetch-Dest lines is caught if any
    // one of them names a document destination. Each value is compared whole, so "iframe" matches
    // but "empty" or "image" do not.
    return std::any_of(request.headers.begin(), request.headers.end(), [](auto const& header) {
        if (!strings::iequals(header.first, "sec-fetch-dest")) {
            return false;
        }
        return std::any_of(kDocumentDestinations.begin(), kDocumentDestinations.end(),
                           [&](std::string_view dest) { return strings::iequals(header.second, dest); });
    });
}

} // namespace morvane::http
