// The dispatcher behind the interface's commands: a table of named bodies, each run either on the main thread
// or on the command worker, with every exception turned into the command's error text.
//
//   dispatcher.add("agent_token", CommandThread::main,
//                  [](AppHandlePtr const&, CommandArgs const&) { return CommandResult::value(token()); });
//   dispatcher.add("set_export_path", CommandThread::worker,
//                  [](AppHandlePtr const& app, CommandArgs const& args) {
//                      auto path = args.text("path");           // missing or not a text: the bridge's error
//                      ...
//                      return CommandResult::error("path is not a directory");
//                  });
//
// Bodies that run tools, touch files or wait for anything take CommandThread::worker: one worker thread runs those
// bodies one at a time, in the order they were invoked, so the main thread never blocks. CommandThread::main is for
// quick bodies and for those that must touch GTK (the clipboard). CommandThread::own_thread gives a body a thread of
// its own. Every reply is delivered on the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app_handle.h"
#include "shell/result.h"

namespace morvane::shell {

// What a command answers: a JSON value (null for "success without a value") or an error text.
class CommandResult {
  public:
    [[nodiscard]] static CommandResult value(nlohmann::json value = nullptr) {
        return CommandResult{std::move(value), std::nullopt};
    }
    [[nodiscard]] static CommandResult error(std::string text) { return CommandResult{nullptr, std::move(text)}; }
    // Success without a value, or the operation's error text.
    [[nodiscard]] static CommandResult from(Result<> const& r) { return r.ok() ? value() : error(r.error()); }

    [[nodiscard]] bool ok() const noexcept { return !error_.has_value(); }
    [[nodiscard]] nlohmann::json const& json() const noexcept { return value_; }
    // The error text; empty when ok().
    [[nodiscard]] std::string const& error_text() const noexcept {
        static std::string const none;
        return error_ ? *error_ : none;
    }

  private:
    CommandResult(nlohmann::json value, std::optional<std::string> error)
        : value_(std::move(value)), error_{std::move(error)} {}
    nlohmann::json value_;
    std::optional<std::string> error_;
};

// Raised by CommandArgs for a missing or mistyped argument; the dispatcher turns it into
// "invalid args `<key>` for command `<name>`: <detail>".
class InvalidCommandArgs : public std::runtime_error {
  public:
    InvalidCommandArgs(std::string key, std::string const& detail) : std::runtime_error{detail}, key_{std::move(key)} {}
    [[nodiscard]] std::string const& key() const noexcept { return key_; }

  private:
    std::string key_;
};

// The argument object of one command (the page's second `invoke` argument; {} when it gave none).
class CommandArgs {
  public:
    CommandArgs(std::string command, nlohmann::json args) : command_{std::move(command)}, args_(std::move(args)) {}

    // A required text argument.
    [[nodiscard]] std::string text(std::string const& key) const;
    // An optional text argument: absent or null gives nullopt; any other type than text is an error.
    [[nodiscard]] std::optional<std::string> optional_text(std::string const& key) const;
    // The whole argument value as the page sent it.
    [[nodiscard]] nlohmann::json const& json() const noexcept { return args_; }
    [[nodiscard]] std::string const& command() const noexcept { return command_; }

  private:
    std::string command_;
    nlohmann::json args_;
};

// main: inline on the main thread. worker: the one command worker, one body at a time in invocation order.
// own_thread: a new thread per invocation, for bodies that may wait for minutes (an update download) and must not
// hold up the worker.
enum class CommandThread { main, worker, own_thread };

using CommandBody = std::function<CommandResult(AppHandlePtr const& app, CommandArgs const& args)>;
using CommandReply = std::function<void(CommandResult result)>;
// Runs a task on the main thread later; callable from any thread.
using MainThreadPoster = std::function<void(std::function<void()> task)>;

class CommandDispatcher {
  public:
    CommandDispatcher(AppHandlePtr app, MainThreadPoster post_to_main);
    CommandDispatcher(CommandDispatcher const&) = delete;
    CommandDispatcher& operator=(CommandDispatcher const&) = delete;
    // Stops the worker after its current body; bodies still queued are dropped.
    ~CommandDispatcher();

    // Adds a command. All commands are added at start, before the first invoke. A second body for the same name
    // replaces the first.
    void add(std::string name, CommandThread thread, CommandBody body);
    [[nodiscard]] bool has(std::string_view name) const;

    // Runs the named command and calls reply exactly once, on the main thread (at once for a main-thread body,
    // later for a worker body). Unknown names answer the error "command <name> not found". Call on the main thread.
    void invoke(std::string const& name, nlohmann::json args, CommandReply reply);

    // Runs the named command's body inline on the calling thread, every exception caught. For tests and for
    // invoke itself.
    [[nodiscard]] CommandResult run(std::string const& name, nlohmann::json args) const;

  private:
    struct Command {
        CommandThread thread;
        CommandBody body;
    };
    struct Worker;

    [[nodiscard]] static CommandResult run_body(AppHandlePtr const& app, std::string const& name,
                                                CommandBody const& body, nlohmann::json args) noexcept;

    AppHandlePtr app_;
    MainThreadPoster post_to_main_;
    std::map<std::string, Command, std::less<>> commands_;
    std::shared_ptr<Worker> worker_;
};

} // namespace morvane::shell
