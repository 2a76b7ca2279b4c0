// The command bridge between the page and the native side.
//
// Page side (defined by a script injected at document start, before any page script runs):
//   window.__MORVANE__.invoke(command: string, args?: object) -> Promise
//       resolves with the command's JSON result (null for "success without a value"), rejects with the command's
//       error text as a plain string (e.g. "command nope not found", "path is not a directory").
//   window.__MORVANE__.listen(event: string, callback) -> unlisten: () => void
//       callback(payload) for every event the native side emits under that name, in emission order (payload is
//       the emitted JSON value, parsed).
// The page tests for window.__MORVANE__ to know whether it runs inside the application.
//
// Native side: invoke posts JSON text {"cmd": ..., "args": ...} to the script message handler "morvane",
// registered with reply; the dispatcher answers on the main thread and the reply travels back as JSON text
// {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/command_dispatcher.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace morvane::shell::bridge {

inline constexpr std::string_view kGlobalName = "__MORVANE__";
// The hidden member of the global that receives event batches (see event_broadcast.h).
inline constexpr std::string_view kDispatchName = "__dispatch";
inline constexpr std::string_view kMessageHandlerName = "morvane";

struct Invocation {
    std::string command;
    nlohmann::json args;
};

// The script that defines the global.
[[nodiscard]] std::string const& user_script();

// Reads one posted message; nullopt when it is not {"cmd": text, "args": any}.
[[nodiscard]] std::optional<Invocation> parse_message(std::string_view text);

// The reply text for the page.
[[nodiscard]] std::string encode_reply(CommandResult const& result);

// Adds the script and the message handler to a content manager. Main thread only; the dispatcher lives as long as
// the handler.
void install(WebKitUserContentManager* manager, std::shared_ptr<CommandDispatcher> dispatcher);

} // namespace morvane::shell::bridge
