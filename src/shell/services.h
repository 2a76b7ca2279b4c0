// What the support mail and the desktop-facing command bodies use: the desktop and the bundled tools.
// The program passes the GTK desktop and paths::bundled_tools(); tests pass their own.
#pragma once

#include <memory>

#include "shell/desktop.h"
#include "toolchain/paths.h"

namespace morvane::shell {

struct Services {
    std::shared_ptr<Desktop> desktop;
    paths::ToolResolver tools;
};

} // namespace morvane::shell
