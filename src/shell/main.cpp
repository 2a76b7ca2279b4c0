// Morvane's entry point: the start marks on disk, the shell's plugins, the context, then the GTK main loop.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/folders.h"
#include "shell/app_context.h"
#include "shell/application.h"
#include "shell/commands.h"
#include "shell/plugins.h"
#include "shell/setup.h"
#include "shell/startup.h"
#include "toolchain/log.h"

#ifdef MORVANE_TEST_HOOKS
#include "shell/test_hooks/inject_script.h"
#endif

namespace {

// Ends the process without running static destructors: the detached agent thread still uses them.
[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace

int main(int argc, char** argv) {
    using namespace morvane;
    using namespace morvane::shell;

    startup::print_banner();
    try {
        if (auto const home = folders::home()) {
            startup::prepare_log(*home / log_subfolder());
        } else {
            startup::prepare_log_below_shared_root(kSharedLogRoot, log_subfolder());
        }
    } catch (...) {
        // Start-up goes on without a log.
    }
    try {
        startup::write_proof_file(folders::temp_root());
    } catch (...) {
        // No safe temporary folder: no proof file.
    }

    Builder builder;
    try {
        auto const services = commands::production_setup();
        // A later launch's arguments are not used: the running window is neither shown nor focused.
        for (auto& plugin : program_plugins([](std::vector<std::string>) {}, services)) {
            builder.plugin(std::move(plugin));
        }
        builder.invoke_handler(
            [services](CommandDispatcher& dispatcher) { shell::register_commands(dispatcher, services); });
    } catch (std::exception const& e) {
        std::fprintf(stderr, "error while building the application: %s\n", e.what());
        end_process(101);
    }
#ifdef MORVANE_TEST_HOOKS
    builder.setup([](Application& app) {
        run_setup(app);
        test_hooks::inject_script(app);
    });
#else
    builder.setup(run_setup);
#endif

    AppContext context;
    try {
        context = build_on_large_stack(build_context);
    } catch (ContextThreadError const& e) {
        std::fprintf(stderr, "%s\n", e.what());
        end_process(101);
    } catch (std::exception const& e) {
        std::fprintf(stderr, "the generated application context panicked during creation: %s\n", e.what());
        end_process(101);
    } catch (...) {
        std::fprintf(stderr, "the generated application context panicked during creation\n");
        end_process(101);
    }

    int status = 101;
    try {
        auto app = builder.build(std::move(context), &argc, &argv);
        status = app->run();
    } catch (std::exception const& e) {
        std::fprintf(stderr, "error while building the application: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "error while building the application\n");
    }
    end_process(status);
}
