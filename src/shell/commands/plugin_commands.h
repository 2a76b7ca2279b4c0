// The plugin commands, one adder per plugin: the shell opener's "plugin:shell|open", the file dialog's
// "plugin:dialog|open", process control's "plugin:process|restart" and the updater's "plugin:updater|check". Each
// command is added only when the configuration's allow-list grants it to the main window; an adder that meets a
// name outside it throws std::logic_error (a build mistake, not a run-time state).
#pragma once

#include <functional>
#include <memory>

#include "shell/command_dispatcher.h"
#include "shell/desktop.h"
#include "shell/result.h"
#include "shell/updates/updater.h"

namespace morvane::commands {

// Restarts the program; returns only on failure.
using RestartFn = std::function<shell::Failure()>;

void add_opener_commands(shell::CommandDispatcher& dispatcher, std::shared_ptr<shell::Desktop> desktop);
void add_dialog_commands(shell::CommandDispatcher& dispatcher, std::shared_ptr<shell::Desktop> desktop);
void add_process_commands(shell::CommandDispatcher& dispatcher, RestartFn restart);
void add_updater_commands(shell::CommandDispatcher& dispatcher, updates::UpdaterSettings settings);

// Adds a command under the allow-list's rule above. Shared by the adders and the shell's core commands.
void add_granted(shell::CommandDispatcher& dispatcher, std::string name, shell::CommandThread thread,
                 shell::CommandBody body);

} // namespace morvane::commands
