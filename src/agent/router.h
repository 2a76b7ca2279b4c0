// The agent's request function: chooses the route by method and path, applies its guards and runs it.
// Order for every request: the Host check ("forbidden_host", 403), then a request that loads a document
// ("forbidden_destination", 403; see loads_a_document), then OPTIONS on any path (Origin guard only),
// then the table row (none: 404 "not_found"), its token guard (401 "missing_agent_token"), its Origin guard
// (403 "forbidden_origin"), and the route's work. Everything before the work is judged on the request head alone,
// so the connection reads a body only for a request that passed.
#pragma once

#include "agent/origin_policy.h"
#include "agent/query.h"
#include "agent/responses.h"
#include "agent/route.h"

#include <cstdint>
#include <span>

namespace morvane::http {

// What the head of a request decides: a fixed answer (a refusal, OPTIONS, not found), or the route to run.
struct Verdict {
    std::optional<Response> answer;
    Route const* route = nullptr;
};
[[nodiscard]] Verdict judge(std::span<Route const> table, Request const& head, std::uint16_t agent_port);

// The real table on the real port. nullopt: the request body could not be read; the connection is cut.
[[nodiscard]] boost::asio::awaitable<std::optional<Response>> handle_http(Request request, AppHandlePtr app);

// The same dispatch over any table, for an agent listening on agent_port (the Host check accepts that port).
[[nodiscard]] boost::asio::awaitable<std::optional<Response>> dispatch(std::span<Route const> table, Request request,
                                                                       AppHandlePtr app, std::uint16_t agent_port);

} // namespace morvane::http
