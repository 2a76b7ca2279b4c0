#include "shell/plugins.h"

#include <chrono>
#include <cstdio>

#include "shell/opener.h"

namespace morvane::shell {

bool SingleInstancePlugin::start(Application& app) {
    try {
        auto guard = SingleInstance::acquire(instance_folder());
        if (!guard.is_primary()) {
            static_cast<void>(guard.hand_over(app.arguments(), std::chrono::seconds{5}));
            return false;
        }
        guard.serve(on_arguments_);
        guard_.emplace(std::move(guard));
    } catch (std::exception const& e) {
        std::fprintf(stderr, "Morvane runs without its single-instance guard: %s\n", e.what());
    }
    return true;
}

bool OpenerPlugin::start(Application& app) {
    app.set_external_opener([](std::string const& uri) { static_cast<void>(opener::open(uri)); });
    return true;
}

} // namespace morvane::shell
