/*
 * Fills the dispatcher with the program's own commands and the application identity, taking every
 * dependency from a CommandSetup so tests can pass their own. Own commands use plain add and
 * mostly run on the worker; the identity commands go through add_granted and answer inline on the
 * main thread. production_setup wires the real desktop, bundled tools, updater settings and
 * restart.
 */
#include "shell/commands/register.h"

#include <future>

#include "shell/commands/export_folder.h"
#include "shell/commands/plugin_commands.h"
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

void add_own_commands(CommandDispatcher& d, CommandSetup const& s) {
    d.add("get_export_path", CommandThread::worker, [](AppHandlePtr const& app, CommandArgs const&) {
        auto const path = download::get_export_path(*app);
        // A missing stored path answers JSON null rather than an error.
        return CommandResult::value(path ? json(*path) : json(nullptr));
    });
    d.add("set_export_path", CommandThread::worker, [](AppHandlePtr const& app, CommandArgs const& args) {
        // A missing or non-text path throws from args.text and becomes the dispatcher's
        // invalid-args error; a blank one clears the stored path.
        return CommandResult::from(download::set_export_path(*app, args.text("path")));
    });
    d.add("clear_export_path", CommandThread::worker, [](AppHandlePtr const& app, CommandArgs const&) {
        return CommandResult::from(download::clear_export_path(*app));
    });
    d.add("open_export_folder", CommandThread::worker,
          [desktop = s.desktop](AppHandlePtr const&, CommandArgs const& args) {
              auto const path = args.text("path");
              auto opened = download::open_export_folder(*desktop, path);
              // The failure is logged and still returned, so the page sees the same error text.
              if (!opened.ok()) {
                  // The page offers the path instead; the log says why the desktop did not open it.
                  append_file_log("[OPEN] could not open folder " + path + ": " + opened.error());
              }
              return CommandResult::from(std::move(opened));
          });
    d.add("read_clipboard_text", CommandThread::worker, [desktop = s.desktop](AppHandlePtr const&, CommandArgs const&) {
        return CommandResult::value(download::read_clipboard_text(*desktop));
    });
    d.add("get_default_export_dir", CommandThread::worker, [](AppHandlePtr const&, CommandArgs const&) {
        return CommandResult::value(download::get_default_export_dir());
    });
    d.add("get_local_video_info", CommandThread::worker,
          [tools = s.tools](AppHandlePtr const&, CommandArgs const& args) {
              // The player's <video> cannot send the agent token: the file the user opened (the one just
              // examined, by its identity) may be served with the key that only this answer carries.
              auto info = http::open_local_video(args.text("path"), tools);
              // An info without a value answers with its error text.
              return info.value ? CommandResult::value(std::move(*info.value)) : CommandResult::error(info.error);
          });
    shell::Services const services{s.desktop, s.tools};
    // Desktop and tools are bundled into one Services value, captured by copy.
    d.add("open_support_email", CommandThread::worker, [services](AppHandlePtr const&, CommandArgs const& args) {
        auto const subject = args.optional_text("subject");
        auto const context = args.optional_text("context");
        // Subject and context are each optional; absent or null passes nullopt on.
        auto opened = support::open(services, subject, context);
        if (!opened.ok()) {
            append_file_log("[SUPPORT] could not open mail: " + opened.error());
        }
        return CommandResult::from(std::move(opened));
    });
    // The download can take minutes: a thread of its own, so the other commands are not held up.
    d.add("install_update", CommandThread::own_thread,
          [settings = s.updater, timing = s.update_timing, log = s.update_log](AppHandlePtr const& app,
                                                                               CommandArgs const&) {
              // start_install_update reports through a callback; the promise turns that into a
              // blocking wait on this body's own thread. It is held by shared_ptr so every copy of
              // the callback sets the same promise.
              auto answer = std::make_shared<std::promise<std::string>>();
              auto future = answer->get_future();
              updates::start_install_update(app, settings, timing, log,
                                            [answer](shell::Failure f) { answer->set_value(std::move(f.text)); });
              // The callback only carries a Failure, so whenever it is called the command answers
              // an error with its text.
              return CommandResult::error(future.get());
          });
}

// The shell core's application identity. The plugins' own commands come with the plugins (plugin_commands.h).
void add_app_commands(CommandDispatcher& d, CommandSetup const& s) {
    // Each name must be in the allow-list, or add_granted throws during setup.
    add_granted(d, "plugin:app|version", CommandThread::main,
                [](AppHandlePtr const&, CommandArgs const&) { return CommandResult::value(config::VERSION); });
    add_granted(d, "plugin:app|name", CommandThread::main,
                [](AppHandlePtr const&, CommandArgs const&) { return CommandResult::value(config::PRODUCT_NAME); });
    add_granted(d, "plugin:app|identifier", CommandThread::main,
                [](AppHandlePtr const&, CommandArgs const&) { return CommandResult::value(config::IDENTIFIER); });
    add_granted(d, "plugin:app|shell_version", CommandThread::main,
                [version = s.web_engine_version](AppHandlePtr const&, CommandArgs const&) {
                    return CommandResult::value(version);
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
    // Own commands are added before the identity commands; a name added twice keeps the later
    // body.
    add_own_commands(dispatcher, setup);
    add_app_commands(dispatcher, setup);
}

} // namespace morvane::commands
