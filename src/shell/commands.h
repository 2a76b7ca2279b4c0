// The program's own commands, as the page invokes them through the bridge.
#pragma once

#include "shell/command_dispatcher.h"
#include "shell/commands/register.h"

namespace morvane::shell {

// agent_token (no arguments) -> the agent token text, then every command of commands/register.h: the shell's
// invoke handler (the program passes commands::production_setup()).
void register_commands(CommandDispatcher& dispatcher, commands::CommandSetup setup);

} // namespace morvane::shell
