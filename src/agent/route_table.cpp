#include "agent/route_table.h"

#include "agent/routes/ping.h"

namespace morvane::http {

namespace {

// OPTIONS on any path is answered by the router before this table is consulted. HEAD is a method of its own:
// a path that answers HEAD lists it in a separate row.
constexpr Route kRoutes[] = {
    // method  path     token  origin work
    {"GET", "/ping", false, false, routes::ping},
};

} // namespace

std::span<Route const> route_table() {
    return kRoutes;
}

} // namespace morvane::http
