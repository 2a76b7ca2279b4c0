// The application context: everything the shell is built from, fixed at build time (identity, the window, the
// tray icon, the embedded interface). Built once at start on a thread with a large stack.
#pragma once

#include <functional>
#include <span>
#include <stdexcept>
#include <string>

#include "shell/assets.h"
#include "shell/config/app_config.h"

namespace morvane::shell {

struct WindowConfig {
    std::string label{config::MAIN_WINDOW.label};
    std::string title{config::MAIN_WINDOW.title};
    int width = config::MAIN_WINDOW.width;
    int height = config::MAIN_WINDOW.height;
};

struct AppConfig {
    std::string product_name{config::PRODUCT_NAME};
    std::string version{config::VERSION};
    // Names the application-data folder.
    std::string identifier{config::IDENTIFIER};
    WindowConfig window;
    // The status-area icon: its identifier and the name of its embedded image.
    std::string tray_id{config::TRAY.id};
    std::string tray_icon{config::TRAY.icon};
};

struct AppContext {
    AppConfig config;
    std::span<Asset const> assets;
};

// The context of this program.
[[nodiscard]] AppContext build_context();

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// The thread with the large stack could not be made.
class ContextThreadError : public std::runtime_error {
  public:
    ContextThreadError() : std::runtime_error{"unable to create thread with 8MiB stack"} {}
};

// Runs build on a new thread with an 8 MiB stack and waits for it. Throws ContextThreadError when the thread
// cannot be made; rethrows whatever build throws.
[[nodiscard]] AppContext build_on_large_stack(std::function<AppContext()> const& build);

} // namespace morvane::shell
