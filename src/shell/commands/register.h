// The program's command table: the commands the interface invokes (export folder, clipboard, local-file
// information, support mail, install_update) and the shell core's application identity ("plugin:app|..."), added
// to the shell's dispatcher. The plugins' commands (opener, file dialog, restart, update check) are added by the
// plugins themselves at start (shell/plugins.h, through commands/plugin_commands.h).
#pragma once

#include <functional>
#include <memory>

#include "shell/command_dispatcher.h"
#include "shell/desktop.h"
#include "shell/result.h"
#include "shell/updates/install_update.h"
#include "shell/updates/updater.h"
#include "toolchain/paths.h"

namespace morvane::commands {

// What the bodies and the plugins use; the program passes production_setup(), tests their own desktop, tools and
// feed.
struct CommandSetup {
    std::shared_ptr<shell::Desktop> desktop;
    paths::ToolResolver tools;
    updates::UpdaterSettings updater;
    updates::InstallTiming update_timing;
    updates::LogFn update_log;
    std::function<shell::Failure()> restart; // the process plugin's restart; returns only on failure
    std::string web_engine_version;
};

[[nodiscard]] CommandSetup production_setup();

// Adds the program's commands and the application identity (the latter only as the allow-list grants it).
void register_commands(shell::CommandDispatcher& dispatcher, CommandSetup setup);

} // namespace morvane::commands
