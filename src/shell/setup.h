// The setup step: runs once on the main thread when the main loop is ready.
#pragma once

#include "shell/application.h"

namespace morvane::shell {

// Writes the agent token file, installs the menu with "Contact Support…" at the end of Help, registers the menu
// handler, shows the tray icon when a host is present and starts the agent thread (detached, never joined).
// Throws when the menu cannot be installed or the agent thread cannot be made ("failed to spawn thread").
void run_setup(Application& app);

} // namespace morvane::shell
