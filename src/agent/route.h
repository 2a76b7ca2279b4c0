// One row of the agent's route table: method and path (compared byte for byte), its guards, its work and whether it
// takes a body. A route receives the request only after its guards passed on the request head; only a route that
// takes a body gets one (read whole, bounded), every other route sees an empty body. It returns the answer, or
// nullopt when the request cannot be served (the connection is then cut without an answer).
#pragma once

#include "platform/app_handle.h"
#include "preview/http_message.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

namespace morvane::http {

using RouteWork = boost::asio::awaitable<std::optional<Response>> (*)(Request const& request, AppHandlePtr app);

struct Route {
    std::string_view method;
    std::string_view path;
    bool needs_token;
    bool needs_origin;
    RouteWork work;
    bool takes_body = false;
};

} // namespace morvane::http
