#include "agent/responses.h"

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

} // namespace morvane::http
