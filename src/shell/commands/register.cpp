#include "shell/commands/register.h"

#include <future>
#include <stdexcept>

#include "shell/commands/export_folder.h"
#include "shell/config/app_config.h"
#include "shell/desktop_gtk.h"
#include "shell/support.h"
#include "shell/updates/restart.h"
#include "preview/local_access.h"
#include "toolchain/local_info.h"
#include "toolchain/log.h"

namespace morvane::commands {

using nlohmann::json;
using shell::CommandArgs;
using shell::CommandDispatcher;
using shell::CommandResult;
using shell::CommandThread;

namespace {

CommandResult done(shell::Result<> const& r) {
    return r.ok() ? CommandResult::value() : CommandResult::error(r.error());
}

void add_plugin(CommandDispatcher& d, std::string name, CommandThread thread, shell::CommandBody body) {
    if (!config::plugin_command_allowed(config::MAIN_WINDOW.label, name)) {
        throw std::logic_error{"plugin command " + name + " is not in the allow-list"};
    }
    d.add(std::move(name), thread, std::move(body));
}

// The dialog's options as the page sends them ({"options": {"directory", "multiple", "filters", ...}}).
shell::OpenDialogRequest dialog_request(CommandArgs const& args) {
    shell::OpenDialogRequest r;
    auto const& all = args.json();
    if (!all.is_object() || !all.contains("options") || all.at("options").is_null()) {
        return r;
    }
    auto const& o = all.at("options");
    if (!o.is_object()) {
        throw shell::InvalidCommandArgs{"options", "invalid type: expected a map"};
    }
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

void add_own_commands(CommandDispatcher& d, CommandSetup const& s) {
    d.add("get_export_path", CommandThread::worker, [](AppHandlePtr const& app, CommandArgs const&) {
        auto const path = download::get_export_path(*app);
        return CommandResult::value(path ? json(*path) : json(nullptr));
    });
    d.add("set_export_path", CommandThread::worker, [](AppHandlePtr const& app, CommandArgs const& args) {
        return done(download::set_export_path(*app, args.text("path")));
    });
    d.add("clear_export_path", CommandThread::worker,
          [](AppHandlePtr const& app, CommandArgs const&) { return done(download::clear_export_path(*app)); });
    d.add("open_export_folder", CommandThread::worker,
          [desktop = s.desktop](AppHandlePtr const&, CommandArgs const& args) {
              return done(download::open_export_folder(*desktop, args.text("path")));
          });
    d.add("read_clipboard_text", CommandThread::worker, [desktop = s.desktop](AppHandlePtr const&, CommandArgs const&) {
        return CommandResult::value(download::read_clipboard_text(*desktop));
    });
    d.add("get_default_export_dir", CommandThread::worker, [](AppHandlePtr const&, CommandArgs const&) {
        return CommandResult::value(download::get_default_export_dir());
    });
    d.add("get_local_video_info", CommandThread::worker,
          [tools = s.tools](AppHandlePtr const&, CommandArgs const& args) {
              auto const path = args.text("path");
              auto info = download::get_local_video_info(path, tools);
              if (info.value) {
                  // The player's <video> cannot send the agent token: a file the user opened may be served.
                  http::remember_opened_local_file(path);
              }
              return info.value ? CommandResult::value(std::move(*info.value)) : CommandResult::error(info.error);
          });
    shell::Services const services{s.desktop, s.tools};
    d.add("open_support_email", CommandThread::worker, [services](AppHandlePtr const&, CommandArgs const& args) {
        auto const subject = args.optional_text("subject");
        auto const context = args.optional_text("context");
        return done(support::open(services, subject, context));
    });
    // The download can take minutes: a thread of its own, so the other commands are not held up.
    d.add("install_update", CommandThread::own_thread,
          [settings = s.updater, timing = s.update_timing, log = s.update_log](AppHandlePtr const& app,
                                                                               CommandArgs const&) {
              auto answer = std::make_shared<std::promise<std::string>>();
              auto future = answer->get_future();
              updates::start_install_update(app, settings, timing, log,
                                            [answer](shell::Failure f) { answer->set_value(std::move(f.text)); });
              return CommandResult::error(future.get());
          });
}

void add_plugin_commands(CommandDispatcher& d, CommandSetup const& s) {
    add_plugin(d, "plugin:app|version", CommandThread::main,
               [](AppHandlePtr const&, CommandArgs const&) { return CommandResult::value(config::VERSION); });
    add_plugin(d, "plugin:app|name", CommandThread::main,
               [](AppHandlePtr const&, CommandArgs const&) { return CommandResult::value(config::PRODUCT_NAME); });
    add_plugin(d, "plugin:app|identifier", CommandThread::main,
               [](AppHandlePtr const&, CommandArgs const&) { return CommandResult::value(config::IDENTIFIER); });
    add_plugin(d, "plugin:app|shell_version", CommandThread::main,
               [version = s.web_engine_version](AppHandlePtr const&, CommandArgs const&) {
                   return CommandResult::value(version);
               });
    add_plugin(d, "plugin:shell|open", CommandThread::worker,
               [desktop = s.desktop](AppHandlePtr const&, CommandArgs const& args) {
                   auto const address = args.text("path");
                   if (!config::opener_allows(address)) {
                       return CommandResult::error("the opener does not open " + address +
                                                   ": only mail, telephone and web addresses are allowed");
                   }
                   return done(desktop->open_uri(address));
               });
    add_plugin(d, "plugin:dialog|open", CommandThread::worker,
               [desktop = s.desktop](AppHandlePtr const&, CommandArgs const& args) {
                   auto const request = dialog_request(args);
                   auto chosen = desktop->open_dialog(request);
                   if (!chosen.ok()) {
                       return CommandResult::error(chosen.error());
                   }
                   auto const& paths = chosen.value();
                   if (paths.empty()) {
                       return CommandResult::value();
                   }
                   return request.multiple ? CommandResult::value(json(paths)) : CommandResult::value(paths.front());
               });
    add_plugin(d, "plugin:process|restart", CommandThread::main,
               [restart = s.restart](AppHandlePtr const&, CommandArgs const&) {
                   return CommandResult::error(restart().text);
               });
    add_plugin(d, "plugin:updater|check", CommandThread::own_thread,
               [settings = s.updater](AppHandlePtr const&, CommandArgs const&) {
                   auto const updater = updates::Updater::obtain(settings);
                   if (!updater.ok()) {
                       return CommandResult::error(updater.error());
                   }
                   auto const found = updater.value().check();
                   if (!found.ok()) {
                       return CommandResult::error(found.error());
                   }
                   if (!found.value()) {
                       return CommandResult::value();
                   }
                   auto const& u = *found.value();
                   return CommandResult::value(json{
                       {"available", true},
                       {"body", u.notes ? json(*u.notes) : json(nullptr)},
                       {"currentVersion", u.current_version},
                       {"date", u.pub_date ? json(*u.pub_date) : json(nullptr)},
                       {"version", u.version},
                   });
               });
}

} // namespace

CommandSetup production_setup() {
    return CommandSetup{
        .desktop = std::make_shared<shell::DesktopGtk>(),
        .tools = paths::bundled_tools(),
        .updater = updates::configured_settings(),
        .update_timing = {},
        .update_log = [](std::string_view line) { download::log_to_file(line); },
        .restart = [] { return updates::restart(); },
        .web_engine_version = shell::web_engine_version(),
    };
}

void register_commands(CommandDispatcher& dispatcher, CommandSetup setup) {
    add_own_commands(dispatcher, setup);
    add_plugin_commands(dispatcher, setup);
}

void register_commands(CommandDispatcher& dispatcher) {
    register_commands(dispatcher, production_setup());
}

} // namespace morvane::commands
