/*
 * Builder collects plugins, a command registrar and a setup step, and build() turns them into an
 * Application. In order, it copies the arguments, prepares the web process environment, opens the
 * display, registers commands, starts each plugin and opens the main window with the shared
 * dispatcher and opener. run() posts the setup step to the main loop, then runs GTK until it quits
 * and returns the exit status.
 */
#include "shell/application.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <stdexcept>

#include "platform/folders.h"
#include "shell/event_broadcast.h"
#include "shell/main_thread.h"
#include "shell/web_process_env.h"
#include "toolchain/export_control.h"

namespace morvane::shell {

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(CommandRegistrar registrar) {
    registrar_ = std::move(registrar);
    return *this;
}

Builder& Builder::setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
}

std::unique_ptr<Application> Builder::build(AppContext context, int* argc, char*** argv) {
    std::vector<std::string> arguments;
    // argv[0] is skipped, and a null argc leaves the list empty. The copy is taken before
    // gtk_init_check, which removes the options GTK recognises from argv.
    for (int i = 1; argc != nullptr && i < *argc; ++i) {
        arguments.emplace_back((*argv)[i]);
    }
    // Still the only thread here: the plugins and GTK have not started theirs.
    prepare_web_process_environment();
    if (!gtk_init_check(argc, argv)) {
        throw std::runtime_error{"cannot open the display"};
    }
    // The constructor is private and Builder is its friend, so std::make_unique could not call it.
    std::unique_ptr<Application> app{new Application{std::move(context), std::move(arguments)}};
    if (registrar_) {
        // Program commands are registered before any plugin starts, so plugins find them already
        // in the dispatcher.
        registrar_(*app->dispatcher_);
    }
    app->setup_ = std::move(setup_);
    app->plugins_ = std::move(plugins_);
    for (auto& plugin : app->plugins_) {
        // The first plugin that returns false stops the loop: later plugins never start, no window
        // opens, and run() returns 0 at once.
        if (!plugin->start(*app)) {
            app->ended_by_plugin_ = true;
            return app;
        }
    }
    auto const data = folders::app_data();
    // Web view data goes to a "webview" folder under the app data folder. Without an app data
    // folder, nullopt is passed.
    app->window_ = open_main_window(WindowOptions{app->context_.config.window,
                                                  data ? std::optional{*data / "webview"} : std::nullopt,
                                                  app->dispatcher_, app->opener_, export_control::any_running});
    app->broadcast_->attach_view(app->window_.view);
    return app;
}

// dispatcher_ is declared after broadcast_, so broadcast_ is already made when the dispatcher
// receives it.
Application::Application(AppContext context, std::vector<std::string> arguments)
    : context_{std::move(context)}, arguments_{std::move(arguments)}, broadcast_{std::make_shared<EventBroadcast>(
                                                                          folders::app_data())},
      dispatcher_{std::make_shared<CommandDispatcher>(broadcast_, post_to_main)},
      opener_{std::make_shared<ExternalOpener>()}, menu_handler_{std::make_shared<MenuHandler>()} {}

Application::~Application() = default;

AppHandlePtr Application::handle() const {
    return broadcast_;
}

// Assigns through the shared pointer, so every holder of opener_ sees the new opener.
void Application::set_external_opener(ExternalOpener opener) {
    *opener_ = std::move(opener);
}

// The menu closure built in set_menu captures this same shared pointer, so a handler set later is
// still the one called.
void Application::on_menu_event(MenuHandler handler) {
    *menu_handler_ = std::move(handler);
}

void Application::set_menu(Menu const& menu) {
    if (window_.window == nullptr) {
        throw std::runtime_error{"the window does not exist"};
    }
    // An earlier menu bar is destroyed before the new one is built and packed.
    if (menu_bar_ != nullptr) {
        gtk_widget_destroy(menu_bar_);
    }
    menu_bar_ = build_menu_bar(menu, window_.window, window_.view,
                               AboutInfo{context_.config.product_name, context_.config.version},
                               [handler = menu_handler_, app = handle()](std::string_view id) {
                                   // Items activated while no handler is set are ignored.
                                   if (*handler) {
                                       (*handler)(app, id);
                                   }
                               });
    // The configured size is the whole window's, menu bar included: the page gets what is left.
    gtk_box_pack_start(window_.box, menu_bar_, FALSE, FALSE, 0);
    gtk_widget_show_all(menu_bar_);
}

int Application::run() {
    if (ended_by_plugin_) {
        return 0;
    }
    if (setup_) {
        // Posting defers the setup step until gtk_main is running. Exceptions are caught here
        // because they would otherwise leave a main-loop callback; both paths set 101 and quit, so
        // run() returns 101.
        post_to_main([this] {
            try {
                setup_(*this);
            } catch (std::exception const& e) {
                std::fprintf(stderr, "error while running the setup step: %s\n", e.what());
                exit_status_ = 101;
                gtk_main_quit();
            } catch (...) {
                std::fprintf(stderr, "error while running the setup step\n");
                exit_status_ = 101;
                gtk_main_quit();
            }
        });
    }
    gtk_main();
    return exit_status_;
}

} // namespace morvane::shell
