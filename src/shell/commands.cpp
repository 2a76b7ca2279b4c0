#include "shell/commands.h"

#include "agent/agent_token.h"
#include "shell/commands/register.h"

namespace morvane::shell {

void register_commands(CommandDispatcher& dispatcher) {
    dispatcher.add("agent_token", CommandThread::main,
                   [](AppHandlePtr const&, CommandArgs const&) { return CommandResult::value(agent_token::token()); });
    commands::register_commands(dispatcher);
}

} // namespace morvane::shell
