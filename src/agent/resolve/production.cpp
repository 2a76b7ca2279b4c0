/*
 * Assembles the Setup that real resolutions use: bundled tool paths, the sandbox flag, logging to
 * the log file, and callbacks that hand a chosen stream, or the formats list as one JSON array, to
 * the preview and DASH modules.
 */
#include "agent/resolve/resolve.h"

#include "preview/dash.h"
#include "preview/stream_credentials.h"
#include "toolchain/log.h"

namespace morvane::commands::resolve {

Setup production_setup() {
    Setup setup;
    setup.tools = paths::bundled_tools();
    setup.sandboxed = paths::running_from_sandboxed_app();
    setup.log = [](std::string_view line) { log_to_file(line); };
    setup.remember_stream = [](std::string const& page, std::string const& stream, Json const& format) {
        http::remember_preview_stream(page, stream, format);
    };
    setup.remember_dash = [](std::string const& page, Formats const& formats, double duration) {
        return dash::remember(page, Json(formats), duration);
    };
    return setup;
}

} // namespace morvane::commands::resolve
