#include "agent/resolve/resolve.h"

#include "toolchain/log.h"

namespace morvane::commands::resolve {

Setup production_setup() {
    Setup setup;
    setup.tools = paths::bundled_tools();
    setup.sandboxed = paths::running_from_sandboxed_app();
    setup.log = [](std::string_view line) { log_to_file(line); };
    // TODO(wiring): credential and DASH tables of the preview layer.
    return setup;
}

} // namespace morvane::commands::resolve
