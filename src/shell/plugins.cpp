#include "shell/plugins.h"

#include <chrono>
#include <cstdio>

#include "shell/leftovers.h"
#include "shell/opener.h"

namespace morvane::shell {

bool SingleInstancePlugin::start(Application& app) {
    std::optional<SingleInstance> guard;
    try {
        guard.emplace(SingleInstance::acquire(instance_folder()));
    } catch (std::exception const& e) {
        std::fprintf(stderr, "Morvane runs without its single-instance guard: %s\n", e.what());
        return true;
    }
    if (!guard->is_primary()) {
        // Another instance runs: this launch ends here even when the hand-over fails.
        try {
            static_cast<void>(guard->hand_over(app.arguments(), std::chrono::seconds{5}));
        } catch (...) {
            // Nothing more to do for a launch whose arguments are ignored anyway.
        }
        return false;
    }
    // The one running instance: whatever an earlier run left in the temporary folder is no one's now.
    clear_at_start();
    try {
        guard->serve(on_arguments_);
    } catch (std::exception const& e) {
        // Still the running instance: later launches end without handing anything over.
        std::fprintf(stderr, "Morvane cannot receive later launches: %s\n", e.what());
    }
    guard_ = std::move(guard);
    return true;
}

bool OpenerPlugin::start(Application& app) {
    app.set_external_opener([](std::string const& uri) { static_cast<void>(opener::open(uri)); });
    commands::add_opener_commands(app.commands(), desktop_);
    return true;
}

bool DialogPlugin::start(Application& app) {
    commands::add_dialog_commands(app.commands(), desktop_);
    return true;
}

bool ProcessPlugin::start(Application& app) {
    commands::add_process_commands(app.commands(), restart_);
    return true;
}

bool UpdaterPlugin::start(Application& app) {
    commands::add_updater_commands(app.commands(), settings_);
    return true;
}

std::vector<std::unique_ptr<Plugin>> program_plugins(SingleInstance::ArgumentsReceived on_arguments,
                                                     commands::CommandSetup const& setup) {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<SingleInstancePlugin>(std::move(on_arguments)));
    plugins.push_back(std::make_unique<OpenerPlugin>(setup.desktop));
    plugins.push_back(std::make_unique<DialogPlugin>(setup.desktop));
    plugins.push_back(std::make_unique<ProcessPlugin>(setup.restart));
    plugins.push_back(std::make_unique<UpdaterPlugin>(setup.updater));
    return plugins;
}

} // namespace morvane::shell
