#include "agent/route_table.h"

#include "agent/routes/dash_route.h"
#include "agent/routes/export_routes.h"
#include "agent/routes/local_preview_routes.h"
#include "agent/routes/ping.h"
#include "agent/routes/preview_stream_route.h"
#include "agent/routes/resolve_route.h"
#include "agent/routes/yt_preview_routes.h"

namespace morvane::http {

namespace {

// OPTIONS on any path is answered by the router before this table is consulted. HEAD is a method of its own:
// a path that answers HEAD lists it in a separate row.
constexpr Route kRoutes[] = {
    // method  path     token  origin work  takes a body
    {"GET", "/ping", false, false, routes::ping},
    {"GET", "/local-proxy-status", false, true, routes::local_proxy_status},
    {"GET", "/local-preview", false, true, routes::local_preview},
    {"GET", "/preview-stream", false, true, routes::preview_stream},
    {"HEAD", "/preview-stream", false, true, routes::preview_stream},
    {"GET", "/yt-dash.mpd", false, true, routes::yt_dash_mpd},
    {"GET", "/yt-proxy-status", false, true, routes::yt_proxy_status},
    {"GET", "/yt-preview-cache", true, true, routes::yt_preview_cache},
    {"POST", "/download-all", true, true, routes::download_all, true},
    {"POST", "/export-cancel", true, true, routes::export_cancel, true},
    {"GET", "/resolve", true, true, routes::resolve},
};

} // namespace

std::span<Route const> route_table() {
    return kRoutes;
}

} // namespace morvane::http
