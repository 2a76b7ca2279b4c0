/*
 * Builds the bodies of the plugin commands and adds each through add_granted, which refuses any
 * name the allow-list does not grant to the main window. Each adder moves its dependency (a
 * Desktop, the restart function or the updater settings) into the body's capture, so the body
 * needs nothing from the dispatcher. The dialog and the update check get threads of their own, the
 * opener runs on the worker and restart on the main thread.
 */
#include "shell/commands/plugin_commands.h"

#include <optional>
#include <stdexcept>

#include "shell/config/app_config.h"
#include "toolchain/log.h"

namespace morvane::commands {

using nlohmann::json;
using shell::CommandArgs;
using shell::CommandDispatcher;
using shell::CommandResult;
using shell::CommandThread;

namespace {

// The dialog's options as the page sends them ({"options": {"directory", "multiple", "filters", ...}}).
shell::OpenDialogRequest dialog_request(CommandArgs const& args) {
    shell::OpenDialogRequest r;
    auto const& all = args.json();
    // No options, or null options, give the request's defaults; options of any other type than an
    // object are a bad-argument error.
    if (!all.is_object() || !all.contains("options") || all.at("options").is_null()) {
        return r;
    }
    auto const& o = all.at("options");
    if (!o.is_object()) {
        throw shell::InvalidCommandArgs{"options", "invalid type: expected a map"};
    }
    // A flag is on only for a true boolean; absent or mistyped reads as false. Text options of
    // another type read as absent.
    auto flag = [&o](char const* key) { return o.contains(key) && o.at(key).is_boolean() && o.at(key).get<bool>(); };
    auto text = [&o](char const* key) -> std::optional<std::string> {
        if (o.contains(key) && o.at(key).is_string()) {
            return o.at(key).get<std::string>();
        }
        return std::nullopt;
    };
    r.directory = flag("directory");
    r.multiple = flag("multiple");
    r.title = text("title");
    r.default_path = text("defaultPath");
    // Filters that are not an array are ignored, as are entries that are not objects and
    // extensions that are not strings.
    if (o.contains("filters") && o.at("filters").is_array()) {
        for (auto const& f : o.at("filters")) {
            if (!f.is_object()) {
                continue;
            }
            shell::DialogFilter filter;
            filter.name = f.value("name", std::string{});
            if (f.contains("extensions") && f.at("extensions").is_array()) {
                for (auto const& e : f.at("extensions")) {
                    if (e.is_string()) {
                        filter.extensions.push_back(e.get<std::string>());
                    }
                }
            }
            r.filters.push_back(std::move(filter));
        }
    }
    return r;
}

} // namespace

void add_granted(CommandDispatcher& d, std::string name, CommandThread thread, shell::CommandBody body) {
    // Checked when the command is added, so a name outside the list stops setup rather than
    // failing later at invoke.
    if (!config::plugin_command_allowed(config::MAIN_WINDOW.label, name)) {
        throw std::logic_error{"plugin command " + name + " is not in the allow-list"};
    }
    d.add(std::move(name), thread, std::move(body));
}

void add_opener_commands(CommandDispatcher& d, std::shared_ptr<shell::Desktop> desktop) {
    add_granted(d, "plugin:shell|open", CommandThread::worker,
                [desktop = std::move(desktop)](AppHandlePtr const&, CommandArgs const& args) {
                    auto const address = args.text("path");
                    // The address is checked before the desktop sees it; one without an allowed
                    // scheme is answered with an error.
                    if (!config::opener_allows(address)) {
                        return CommandResult::error("the opener does not open " + address +
                                                    ": only mail, telephone and web addresses are allowed");
                    }
                    return CommandResult::from(desktop->open_uri(address));
                });
}

void add_dialog_commands(CommandDispatcher& d, std::shared_ptr<shell::Desktop> desktop) {
    // The dialog stays open as long as the user likes: a thread of its own, so the other commands still answer.
    add_granted(d, "plugin:dialog|open", CommandThread::own_thread,
                [desktop = std::move(desktop)](AppHandlePtr const&, CommandArgs const& args) {
                    auto const request = dialog_request(args);
                    auto chosen = desktop->open_dialog(request);
                    if (!chosen.ok()) {
                        return CommandResult::error(chosen.error());
                    }
                    auto const& paths = chosen.value();
                    // No paths answers null; with multiple the page gets the whole array,
                    // otherwise only the first path.
                    if (paths.empty()) {
                        return CommandResult::value();
                    }
                    return request.multiple ? CommandResult::value(json(paths)) : CommandResult::value(paths.front());
                });
}

void add_process_commands(CommandDispatcher& d, RestartFn restart) {
    add_granted(d, "plugin:process|restart", CommandThread::main,
                [restart = std::move(restart)](AppHandlePtr const&, CommandArgs const&) {
                    // restart returns only when it failed, so its Failure text is always the
                    // command's error.
                    return CommandResult::error(restart().text);
                });
}

void add_updater_commands(CommandDispatcher& d, updates::UpdaterSettings settings) {
    add_granted(d, "plugin:updater|check", CommandThread::own_thread,
                [settings = std::move(settings)](AppHandlePtr const&, CommandArgs const&) {
                    // The page shows the reason; the log keeps it for a support mail.
                    auto const failed = [](std::string const& reason) {
                        append_file_log("[UPDATE] check failed: " + reason);
                        return CommandResult::error(reason);
                    };
                    auto const updater = updates::Updater::obtain(settings);
                    // Either step's failure is logged and answered by the same failed helper.
                    if (!updater.ok()) {
                        return failed(updater.error());
                    }
                    auto const found = updater.value().check();
                    if (!found.ok()) {
                        return failed(found.error());
                    }
                    // An empty result means no update: the answer is null, not an object with
                    // available false.
                    if (!found.value()) {
                        return CommandResult::value();
                    }
                    auto const& u = *found.value();
                    // Optional notes and publication date become JSON null when absent.
                    return CommandResult::value(json{
                        {"available", true},
                        {"body", u.notes ? json(*u.notes) : json(nullptr)},
                        {"currentVersion", u.current_version},
                        {"date", u.pub_date ? json(*u.pub_date) : json(nullptr)},
                        {"version", u.version},
                    });
                });
}

} // namespace morvane::commands
