// The program's own commands, as the page invokes them through the bridge.
#pragma once

#include "shell/command_dispatcher.h"
#include "shell/commands/register.h"

namespace morvane::shell {

// agent_token (no arguments) -> the agent token text, then every command of commands/register.h.
void register_commands(CommandDispatcher& dispatcher, commands::CommandSetup setup);

// register_commands(dispatcher, commands::production_setup()).
void register_commands(CommandDispatcher& dispatcher);

} // namespace morvane::shell
