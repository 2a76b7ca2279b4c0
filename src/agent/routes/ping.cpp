/*
 * Answers every request with 200 and {"status":"ok"}, ignoring the request and the app.
 */
#include "agent/routes/ping.h"

#include "agent/responses.h"

namespace morvane::http::routes {

boost::asio::awaitable<std::optional<Response>> ping(Request const& /*request*/, AppHandlePtr /*app*/) {
    co_return json_response(200, R"({"status":"ok"})");
}

} // namespace morvane::http::routes
