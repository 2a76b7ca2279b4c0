// The agent's answer functions. Every answer they make carries the three CORS headers.
#pragma once

#include "preview/http_message.h"

#include <string>

namespace morvane::http {

// Sets Access-Control-Allow-Origin "*", -Methods "GET, HEAD, POST, OPTIONS" and -Headers
// "Content-Type, Range, X-Morvane-Token", replacing earlier values.
[[nodiscard]] Response with_cors(Response response);

// The status, Content-Type "application/json" and the text as body.
[[nodiscard]] Response json_response(unsigned status, std::string json);

// The status and the text as body, no Content-Type.
[[nodiscard]] Response text_response(unsigned status, std::string text);

} // namespace morvane::http
