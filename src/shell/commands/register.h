// The program's command table: the commands the interface invokes (export folder, clipboard, local-file
// information, support mail, install_update) and the plugin commands it is allowed to call (file dialog, opener,
// application identity, restart, update check), added to the shell's dispatcher.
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

// What the bodies use; the program passes production_setup(), tests their own desktop, tools and feed.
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

// Adds every command. Plugin commands are added only when the configuration's allow-list grants them.
void register_commands(shell::CommandDispatcher& dispatcher, CommandSetup setup);

// register_commands(dispatcher, production_setup()): the shell's invoke handler.
void register_commands(shell::CommandDispatcher& dispatcher);

} // namespace morvane::commands
