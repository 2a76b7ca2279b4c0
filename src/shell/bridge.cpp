/*
 * Connects page scripts to the command dispatcher through a WebKit script message handler with
 * reply. install injects a script into the top frame at document start, which defines a frozen
 * global, and connects on_message. on_message parses each posted message with parse_message,
 * passes the invocation to the dispatcher, and answers through a PendingReply that is shared with
 * the completion callback. encode_reply produces the JSON text the script's promise reads.
 */
#include "shell/bridge.h"

#include <webkit2/webkit2.h>

namespace morvane::shell::bridge {

namespace {

// With the replace handler, invalid UTF-8 in a string is replaced during dump instead of throwing.
constexpr auto kDump = nlohmann::json::error_handler_t::replace;

// Everything lives in one closure; only invoke and listen are reachable from page scripts (plus the hidden
// batch receiver, which the native side calls).
constexpr char kScript[] = R"JS((function () {
  'use strict';
  if (window.__MORVANE__) { return; }
  var handler = window.webkit.messageHandlers.morvane;
  var listeners = new Map();
  function invoke(cmd, args) {
    var message;
    try {
      if (typeof cmd !== 'string') { throw new TypeError('command name must be a string'); }
      message = JSON.stringify({ cmd: cmd, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return handler.postMessage(message).then(function (reply) {
      var answer = JSON.parse(reply);
      if (answer.ok) { return answer.value; }
      throw answer.error;
    });
  }
  function listen(event, callback) {
    var entry = { callback: callback };
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    set.add(entry);
    return function () { set.delete(entry); };
  }
  function dispatch(batch) {
    batch.forEach(function (item) {
      var set = listeners.get(item.event);
      if (!set) { return; }
      Array.from(set).forEach(function (entry) {
        try { entry.callback(item.payload); }
        catch (e) { console.error(e); }
      });
    });
  }
  var api = { invoke: invoke, listen: listen };
  Object.defineProperty(api, '__dispatch', { value: dispatch });
  Object.defineProperty(window, '__MORVANE__', { value: Object.freeze(api) });
})();
)JS";

// Owned by the signal connection and deleted by its destroy notify.
struct HandlerState {
    std::shared_ptr<CommandDispatcher> dispatcher;
};

// Keeps the reply and its script context until the dispatcher answers, then answers exactly once.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    // Takes its own references on the reply and the context and releases them in the destructor.
    // Copying is deleted so each reference is released exactly once.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply{webkit_script_message_reply_ref(r)}, context{JSC_CONTEXT(g_object_ref(c))} {}
    PendingReply(PendingReply const&) = delete;
    PendingReply& operator=(PendingReply const&) = delete;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    // The reply is a JS string made in the page's own script context; the page's script parses it
    // with JSON.parse.
    void answer(CommandResult const& result) {
        auto const text = encode_reply(result);
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* state = static_cast<HandlerState*>(data);
    // Made before parsing so every path can answer. The shared pointer lets the dispatcher's
    // callback keep it after on_message returns, and the last holder releases the references.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    try {
        std::optional<Invocation> invocation;
        // A message that is not a string leaves invocation empty and is answered as malformed.
        if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            invocation = parse_message(text);
            g_free(text);
        }
        if (!invocation) {
            pending->answer(CommandResult::error("malformed command message"));
            return TRUE;
        }
        // The callback holds a copy of the shared pointer, so the reply survives until the
        // dispatcher answers.
        state->dispatcher->invoke(invocation->command, std::move(invocation->args),
                                  [pending](CommandResult result) { pending->answer(result); });
    } catch (std::exception const& e) {
        pending->answer(CommandResult::error(e.what()));
    } catch (...) {
        pending->answer(CommandResult::error("command failed"));
    }
    // Returning TRUE marks the message as handled by this handler.
    return TRUE;
}

} // namespace

std::string const& user_script() {
    // A copy of the script that lasts for the program's life.
    static std::string const script{kScript};
    return script;
}

std::optional<Invocation> parse_message(std::string_view text) {
    // With exceptions off, bad JSON parses to a discarded value, which is not an object and is
    // therefore rejected.
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        return std::nullopt;
    }
    // args defaults to an empty object when absent; a present args of any type, null included, is
    // kept as is. For example, {"cmd":"x"} gives command "x" with args {}.
    Invocation invocation{message["cmd"].get<std::string>(), nlohmann::json::object()};
    if (auto it = message.find("args"); it != message.end()) {
        invocation.args = std::move(*it);
    }
    return invocation;
}

std::string encode_reply(CommandResult const& result) {
    nlohmann::json reply = nlohmann::json::object();
    reply["ok"] = result.ok();
    if (result.ok()) {
        reply["value"] = result.json();
    } else {
        reply["error"] = result.error_text();
    }
    // An indent of -1 gives compact text, such as {"ok":false,"error":"..."}.
    return reply.dump(-1, ' ', false, kDump);
}

void install(WebKitUserContentManager* manager, std::shared_ptr<CommandDispatcher> dispatcher) {
    // Runs in the top frame at document start, so the global exists before any page script.
    WebKitUserScript* script = webkit_user_script_new(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    auto* state = new HandlerState{std::move(dispatcher)};
    // The "::morvane" detail limits the signal to messages posted to the handler named "morvane".
    // The registered name and the script's messageHandlers.morvane must name the same handler.
    g_signal_connect_data(
        manager, "script-message-with-reply-received::morvane", G_CALLBACK(on_message), state,
        [](gpointer data, GClosure*) { delete static_cast<HandlerState*>(data); }, static_cast<GConnectFlags>(0));
    // A null world name registers the handler in the default script world, where the injected
    // script runs.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandlerName.data(),
                                                                           nullptr);
}

} // namespace morvane::shell::bridge
