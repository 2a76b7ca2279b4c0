#include "shell/plugins.h"

#include <chrono>
#include <cstdio>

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
    return true;
}

} // namespace morvane::shell
