#include "agent/router.h"

#include "agent/agent_token.h"
#include "agent/route_table.h"

namespace morvane::http {

namespace {

[[nodiscard]] Response options_answer(Request const& request) {
    if (!origin_is_allowed(request)) {
        return text_response(403, "forbidden_origin");
    }
    return with_cors(Response{});
}

} // namespace

boost::asio::awaitable<std::optional<Response>> dispatch(std::span<Route const> table, Request request,
                                                         AppHandlePtr app, std::uint16_t agent_port) {
    // Before anything else, so a rebound page learns nothing, not even that the agent is alive.
    if (!host_is_allowed(request, agent_port)) {
        co_return text_response(403, "forbidden_host");
    }
    if (request.method == "OPTIONS") {
        co_return options_answer(request);
    }
    auto const path = request.path();
    for (auto const& route : table) {
        if (route.method != request.method || route.path != path) {
            continue;
        }
        if (route.needs_token && !agent_token::is_valid(request)) {
            co_return text_response(401, "missing_agent_token");
        }
        if (route.needs_origin && !origin_is_allowed(request)) {
            co_return text_response(403, "forbidden_origin");
        }
        co_return co_await route.work(request, std::move(app));
    }
    co_return text_response(404, "not_found");
}

boost::asio::awaitable<std::optional<Response>> handle_http(Request request, AppHandlePtr app) {
    co_return co_await dispatch(route_table(), std::move(request), std::move(app), kAgentPort);
}

} // namespace morvane::http
