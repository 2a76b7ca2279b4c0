// The application shell: a builder that takes the plugins (in registration order), the command registrar and the
// setup step, and the application it builds, which owns the window, the event broadcast and the dispatcher.
//
//   Builder builder;
//   builder.plugin(std::make_unique<SingleInstancePlugin>(...)).plugin(std::make_unique<OpenerPlugin>(desktop));
//   builder.invoke_handler(register_commands).setup([](Application& app) { ... });
//   auto app = builder.build(build_context());   // opens the display, starts plugins, opens the window
//   return app->run();                           // the GTK main loop; the setup step runs once it is ready
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_handle.h"
#include "shell/app_context.h"
#include "shell/command_dispatcher.h"
#include "shell/menu.h"
#include "shell/window.h"

namespace morvane::shell {

class Application;
class EventBroadcast;

class Plugin {
  public:
    Plugin() = default;
    Plugin(Plugin const&) = delete;
    Plugin& operator=(Plugin const&) = delete;
    virtual ~Plugin() = default;

    [[nodiscard]] virtual std::string_view name() const = 0;
    // Called once per run, in registration order, after the display is open and before the window exists. A
    // plugin may add commands or set the external opener here. Returning false ends the run before any window
    // opens (run() then returns 0).
    [[nodiscard]] virtual bool start(Application& app) = 0;
};

// Adds the program's own commands to the dispatcher.
using CommandRegistrar = std::function<void(CommandDispatcher& dispatcher)>;
// Runs once on the main thread when the main loop is ready; throws to abort the start.
using SetupStep = std::function<void(Application& app)>;
// Called on the main thread for every activated menu item.
using MenuHandler = std::function<void(AppHandlePtr const& app, std::string_view item_id)>;

class Builder {
  public:
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& invoke_handler(CommandRegistrar registrar);
    Builder& setup(SetupStep step);

    // Opens the display, makes the event broadcast and the dispatcher, starts the plugins and opens the window.
    // Throws std::runtime_error when the display cannot be opened. Main thread only; once.
    [[nodiscard]] std::unique_ptr<Application> build(AppContext context, int* argc, char*** argv);

  private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    CommandRegistrar registrar_;
    SetupStep setup_;
};

class Application {
  public:
    Application(Application const&) = delete;
    Application& operator=(Application const&) = delete;
    ~Application();

    [[nodiscard]] AppContext const& context() const noexcept { return context_; }
    [[nodiscard]] AppHandlePtr handle() const;
    [[nodiscard]] CommandDispatcher& commands() noexcept { return *dispatcher_; }
    [[nodiscard]] std::vector<std::string> const& arguments() const noexcept { return arguments_; }

    // Where the page's http(s), mailto and tel addresses go. Without one they are refused. Before the window only.
    void set_external_opener(ExternalOpener opener);

    // Shows the menu as the window's menu bar, replacing an earlier one. Main thread only.
    void set_menu(Menu const& menu);
    void on_menu_event(MenuHandler handler);

    [[nodiscard]] MainWindow const& window() const noexcept { return window_; }

    // Runs the main loop until the window closes; returns the exit status (0, or 101 when the setup step failed).
    [[nodiscard]] int run();

  private:
    friend class Builder;
    Application(AppContext context, std::vector<std::string> arguments);

    AppContext context_;
    std::vector<std::string> arguments_;
    std::shared_ptr<EventBroadcast> broadcast_;
    std::shared_ptr<CommandDispatcher> dispatcher_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::shared_ptr<ExternalOpener> opener_;
    std::shared_ptr<MenuHandler> menu_handler_;
    SetupStep setup_;
    MainWindow window_;
    GtkWidget* menu_bar_ = nullptr;
    bool ended_by_plugin_ = false;
    int exit_status_ = 0;
};

} // namespace morvane::shell
