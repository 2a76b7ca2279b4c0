// GET /ping: the liveness answer {"status":"ok"}.
#pragma once

#include "agent/route.h"

namespace morvane::http::routes {

boost::asio::awaitable<std::optional<Response>> ping(Request const& request, AppHandlePtr app);

} // namespace morvane::http::routes
