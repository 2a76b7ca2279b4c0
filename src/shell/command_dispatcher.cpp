/*
 * Turns named commands into results: add fills a name-keyed table, run calls a body inline, and
 * invoke picks by the body's CommandThread between answering at once, queueing on the one shared
 * Worker, or detaching a fresh thread. Every body runs through run_body, which turns each
 * exception into an error result. Off-thread jobs capture copies of what they need, not the
 * dispatcher, and hand their result back through the main-thread poster.
 */
#include "shell/command_dispatcher.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace morvane::shell {

namespace {

std::string not_found_text(std::string const& name) {
    return "command " + name + " not found";
}

// Names the JSON kind for the mistyped-argument message; every kind not listed, the number kinds
// included, reads as number.
std::string type_name(nlohmann::json const& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return "boolean";
    case nlohmann::json::value_t::string:
        return "string";
    case nlohmann::json::value_t::object:
        return "map";
    case nlohmann::json::value_t::array:
        return "sequence";
    default:
        return "number";
    }
}

} // namespace

std::string CommandArgs::text(std::string const& key) const {
    // Args that are not an object report the key as missing, e.g. "command set_export_path missing
    // required key path".
    if (!args_.is_object() || !args_.contains(key)) {
        throw InvalidCommandArgs{key, "command " + command_ + " missing required key " + key};
    }
    auto const& value = args_.at(key);
    if (!value.is_string()) {
        throw InvalidCommandArgs{key, "invalid type: " + type_name(value) + ", expected a string"};
    }
    return value.get<std::string>();
}

std::optional<std::string> CommandArgs::optional_text(std::string const& key) const {
    // Only absence and null mean no value; a present value of another type falls through to text,
    // which throws the type error.
    if (!args_.is_object() || !args_.contains(key) || args_.at(key).is_null()) {
        return std::nullopt;
    }
    return text(key);
}

// One thread that runs worker bodies in order. Shared with the thread itself so that the dispatcher can go away
// while a body still runs.
struct CommandDispatcher::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    bool started = false;

    // Takes the Worker by shared_ptr value, so mutex and queue outlive the dispatcher. stopping is
    // checked before the queue, so once the destructor runs, jobs still queued are dropped.
    static void loop(std::shared_ptr<Worker> self) noexcept {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock{self->mutex};
                self->wake.wait(lock, [&] { return self->stopping || !self->jobs.empty(); });
                if (self->stopping) {
                    return;
                }
                // The job is moved out and the lock released before it runs, so invoke can queue
                // more while a body works.
                job = std::move(self->jobs.front());
                self->jobs.pop_front();
            }
            try {
                job();
            } catch (...) {
                // A job reports its own failures; nothing may end this thread.
            }
        }
    }
};

CommandDispatcher::CommandDispatcher(AppHandlePtr app, MainThreadPoster post_to_main)
    : app_{std::move(app)}, post_to_main_{std::move(post_to_main)}, worker_{std::make_shared<Worker>()} {}

// Does not join: a running body finishes on the detached thread, which then sees stopping and
// returns.
CommandDispatcher::~CommandDispatcher() {
    {
        std::lock_guard lock{worker_->mutex};
        worker_->stopping = true;
    }
    worker_->wake.notify_all();
}

void CommandDispatcher::add(std::string name, CommandThread thread, CommandBody body) {
    commands_.insert_or_assign(std::move(name), Command{thread, std::move(body)});
}

bool CommandDispatcher::has(std::string_view name) const {
    return commands_.find(name) != commands_.end();
}

CommandResult CommandDispatcher::run_body(AppHandlePtr const& app, std::string const& name, CommandBody const& body,
                                          nlohmann::json args) noexcept {
    // The outer try catches what the handlers themselves throw while building their messages, such
    // as an allocation failure during string concatenation.
    try {
        try {
            return body(app, CommandArgs{name, std::move(args)});
        } catch (InvalidCommandArgs const& e) {
            return CommandResult::error("invalid args `" + e.key() + "` for command `" + name + "`: " + e.what());
        } catch (std::exception const& e) {
            // FatalError lands here too: its text is the command's error.
            return CommandResult::error(e.what());
        } catch (...) {
            return CommandResult::error("command " + name + " failed");
        }
    } catch (...) {
        return CommandResult::error("out of memory");
    }
}

CommandResult CommandDispatcher::run(std::string const& name, nlohmann::json args) const {
    auto const it = commands_.find(name);
    if (it == commands_.end()) {
        return CommandResult::error(not_found_text(name));
    }
    return run_body(app_, name, it->second.body, std::move(args));
}

void CommandDispatcher::invoke(std::string const& name, nlohmann::json args, CommandReply reply) {
    auto const it = commands_.find(name);
    // Unknown names also go through run, which answers the not-found error at once.
    if (it == commands_.end() || it->second.thread == CommandThread::main) {
        reply(run(name, std::move(args)));
        return;
    }
    auto shared_reply = std::make_shared<CommandReply>(std::move(reply));
    // Captures copies of app, name, body and poster rather than this, so the job stays valid after
    // the dispatcher is gone.
    auto job = [app = app_, name, body = it->second.body, args = std::move(args), shared_reply,
                post = post_to_main_]() mutable {
        // Held by shared_ptr so the posted task can be copied and still move the one result into
        // the reply.
        auto result = std::make_shared<CommandResult>(run_body(app, name, body, std::move(args)));
        post([shared_reply, result] { (*shared_reply)(std::move(*result)); });
    };
    if (it->second.thread == CommandThread::own_thread) {
        try {
            std::thread{std::move(job)}.detach();
        } catch (std::exception const& e) {
            (*shared_reply)(CommandResult::error(std::string{"failed to spawn thread: "} + e.what()));
        }
        return;
    }
    bool start = false;
    {
        std::lock_guard lock{worker_->mutex};
        worker_->jobs.push_back(std::move(job));
        // exchange returns the old flag: only the first queued job starts the thread; later ones
        // just wake it.
        start = !std::exchange(worker_->started, true);
    }
    if (start) {
        try {
            std::thread{Worker::loop, worker_}.detach();
        } catch (std::exception const& e) {
            {
                std::lock_guard lock{worker_->mutex};
                // Resetting started lets a later invoke try to spawn the thread again.
                worker_->started = false;
                worker_->jobs.clear();
            }
            (*shared_reply)(CommandResult::error(std::string{"failed to spawn thread: "} + e.what()));
            return;
        }
    }
    worker_->wake.notify_one();
}

} // namespace morvane::shell
