// GET /resolve?url=<page address, percent-encoded>: runs the source resolution on the blocking pool and answers
// its text with status 200, error objects included; {"error":"resolve_panicked"} when the resolution throws
// (a tool missing from the bundle, for one); 400 {"error":"missing_url"} without a `url` value (first pair).
#pragma once

#include "agent/resolve/resolve.h"
#include "agent/route.h"

namespace morvane::http::routes {

boost::asio::awaitable<std::optional<Response>> resolve(Request const& request, AppHandlePtr app);

// The same with the resolution's outside world given (tests).
boost::asio::awaitable<std::optional<Response>> resolve_with(Request const& request,
                                                             commands::resolve::Setup const& setup);

} // namespace morvane::http::routes
