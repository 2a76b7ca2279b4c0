// The shell's plugins that this program registers, in this order: the single-instance guard, the shell opener,
// the dialogs, process control and the updater. Each plugin that the page may call adds its commands when it
// starts, only as the allow-list grants them (commands/plugin_commands.h).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "shell/application.h"
#include "shell/commands/plugin_commands.h"
#include "shell/commands/register.h"
#include "shell/single_instance.h"

namespace morvane::shell {

// First plugin: the running instance keeps the lock and listens for later launches (their arguments go to
// on_arguments); a later launch hands its arguments over and ends the run before any window opens. When the guard
// cannot be set up (an unsafe folder), the program runs without it.
class SingleInstancePlugin final : public Plugin {
  public:
    explicit SingleInstancePlugin(SingleInstance::ArgumentsReceived on_arguments)
        : on_arguments_{std::move(on_arguments)} {}

    [[nodiscard]] std::string_view name() const override { return "single-instance"; }
    [[nodiscard]] bool start(Application& app) override;

  private:
    SingleInstance::ArgumentsReceived on_arguments_;
    std::optional<SingleInstance> guard_;
};

// Sends the page's external addresses (links, blank-target links) to the desktop's default handler, and answers
// "plugin:shell|open" through the desktop.
class OpenerPlugin final : public Plugin {
  public:
    explicit OpenerPlugin(std::shared_ptr<Desktop> desktop) : desktop_{std::move(desktop)} {}

    [[nodiscard]] std::string_view name() const override { return "opener"; }
    [[nodiscard]] bool start(Application& app) override;

  private:
    std::shared_ptr<Desktop> desktop_;
};

// The file and folder dialog: "plugin:dialog|open".
class DialogPlugin final : public Plugin {
  public:
    explicit DialogPlugin(std::shared_ptr<Desktop> desktop) : desktop_{std::move(desktop)} {}

    [[nodiscard]] std::string_view name() const override { return "dialog"; }
    [[nodiscard]] bool start(Application& app) override;

  private:
    std::shared_ptr<Desktop> desktop_;
};

// Process control: "plugin:process|restart".
class ProcessPlugin final : public Plugin {
  public:
    explicit ProcessPlugin(commands::RestartFn restart) : restart_{std::move(restart)} {}

    [[nodiscard]] std::string_view name() const override { return "process"; }
    [[nodiscard]] bool start(Application& app) override;

  private:
    commands::RestartFn restart_;
};

// The self-updater's check: "plugin:updater|check" (the install itself is the program's install_update).
class UpdaterPlugin final : public Plugin {
  public:
    explicit UpdaterPlugin(updates::UpdaterSettings settings) : settings_{std::move(settings)} {}

    [[nodiscard]] std::string_view name() const override { return "updater"; }
    [[nodiscard]] bool start(Application& app) override;

  private:
    updates::UpdaterSettings settings_;
};

// The program's plugins in their registration order, served by the setup's desktop, restart and updater settings.
[[nodiscard]] std::vector<std::unique_ptr<Plugin>> program_plugins(SingleInstance::ArgumentsReceived on_arguments,
                                                                   commands::CommandSetup const& setup);

} // namespace morvane::shell
