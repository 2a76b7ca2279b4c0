/*
 * Turns a request head into a Verdict and runs the chosen route. judge walks the guards in a fixed
 * order and returns either a ready answer or a pointer into the caller's table. dispatch awaits
 * that route's work only when no answer was set, so the table must outlive the call.
 */
#include "agent/router.h"

#include "agent/agent_token.h"
#include "agent/route_table.h"

namespace morvane::http {

namespace {

// A preflight has no table row, so only the Origin guard applies. An allowed origin gets an empty
// body with the CORS headers and no token check.
[[nodiscard]] Response options_answer(Request const& request) {
    if (!origin_is_allowed(request)) {
        return text_response(403, "forbidden_origin");
    }
    return with_cors(Response{});
}

} // namespace

Verdict judge(std::span<Route const> table, Request const& head, std::uint16_t agent_port) {
    // Before anything else, so a rebound page learns nothing, not even that the agent is alive.
    if (!host_is_allowed(head, agent_port)) {
        return {text_response(403, "forbidden_host")};
    }
    if (loads_a_document(head)) {
        return {text_response(403, "forbidden_destination")};
    }
    if (head.method == "OPTIONS") {
        return {options_answer(head)};
    }
    auto const path = head.path();
    // The first row matching both method and path wins. The token guard comes before the Origin
    // guard, so a request failing both gets 401, not 403.
    for (auto const& route : table) {
        if (route.method != head.method || route.path != path) {
            continue;
        }
        if (route.needs_token && !agent_token::is_valid(head)) {
            return {text_response(401, "missing_agent_token")};
        }
        if (route.needs_origin && !origin_is_allowed(head)) {
            return {text_response(403, "forbidden_origin")};
        }
        return {std::nullopt, &route};
    }
    return {text_response(404, "not_found")};
}

boost::asio::awaitable<std::optional<Response>> dispatch(std::span<Route const> table, Request request,
                                                         AppHandlePtr app, std::uint16_t agent_port) {
    auto verdict = judge(table, request, agent_port);
    if (verdict.answer) {
        co_return std::move(verdict.answer);
    }
    // judge leaves answer empty only when it returns a matching row, so verdict.route is set here.
    co_return co_await verdict.route->work(request, std::move(app));
}

boost::asio::awaitable<std::optional<Response>> handle_http(Request request, AppHandlePtr app) {
    co_return co_await dispatch(route_table(), std::move(request), std::move(app), kAgentPort);
}

} // namespace morvane::http
