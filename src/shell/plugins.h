// The shell's plugins that this program registers, in this order: the single-instance guard, then the opener.
#pragma once

#include <optional>

#include "shell/application.h"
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

// Sends the page's external addresses (links, blank-target links) to the desktop's default handler.
class OpenerPlugin final : public Plugin {
  public:
    [[nodiscard]] std::string_view name() const override { return "opener"; }
    [[nodiscard]] bool start(Application& app) override;
};

} // namespace morvane::shell
