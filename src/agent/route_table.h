// The agent's route table. A new route is one row in route_table.cpp and its own file under agent/routes/.
#pragma once

#include "agent/route.h"

#include <span>

namespace morvane::http {

[[nodiscard]] std::span<Route const> route_table();

} // namespace morvane::http
