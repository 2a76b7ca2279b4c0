// The one required, percent-encoded parameter of a preview route ("url" or "path"): its decoded text, or the
// route's refusal: 400 {"error":"missing_<key>"} when it is absent or empty, 400 "bad_<key>_encoding" when it does
// not decode to UTF-8 (or, for "path", decodes to a text holding NUL).
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "preview/http_message.h"

namespace morvane::http::routes {

enum class Occurrence { First, Last }; // which pair of a repeated key counts (query_first / query_last)

[[nodiscard]] std::variant<std::string, Response> required_param(std::string_view query, std::string_view key,
                                                                 Occurrence occurrence);

} // namespace morvane::http::routes
