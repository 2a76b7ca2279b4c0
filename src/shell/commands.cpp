/*
 * Registers agent_token, answering the agent token text inline on the main thread, then every
 * command of commands::register_commands with the given setup.
 */
#include "shell/commands.h"

#include "agent/agent_token.h"

namespace morvane::shell {

void register_commands(CommandDispatcher& dispatcher, commands::CommandSetup setup) {
    dispatcher.add("agent_token", CommandThread::main,
                   [](AppHandlePtr const&, CommandArgs const&) { return CommandResult::value(agent_token::token()); });
    commands::register_commands(dispatcher, std::move(setup));
}

} // namespace morvane::shell
