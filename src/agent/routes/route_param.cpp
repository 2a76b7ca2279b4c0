#include "agent/routes/route_param.h"

#include "agent/query.h"
#include "agent/responses.h"

namespace morvane::http::routes {

std::variant<std::string, Response> required_param(std::string_view query, std::string_view key,
                                                   Occurrence occurrence) {
    auto const raw = occurrence == Occurrence::First ? query_first(query, key) : query_last(query, key);
    if (!raw) {
        return json_response(400, R"({"error":"missing_)" + std::string{key} + R"("})");
    }
    auto decoded = percent_decode(*raw);
    // A file path ends at its first NUL: one holding NUL would name another file than the one asked for.
    if (!decoded || (key == "path" && decoded->find('\0') != std::string::npos)) {
        return text_response(400, "bad_" + std::string{key} + "_encoding");
    }
    return std::move(*decoded);
}

} // namespace morvane::http::routes
