// The one window: a GTK window holding (below the menu bar, once there is one) the web view that shows the
// embedded interface from morvane://morvane.localhost/.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app_context.h"
#include "shell/command_dispatcher.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkBox GtkBox;
typedef struct _WebKitWebView WebKitWebView;

namespace morvane::shell {

using ExternalOpener = std::function<void(std::string const& uri)>;

struct MainWindow {
    GtkWindow* window = nullptr;
    GtkBox* box = nullptr;
    WebKitWebView* view = nullptr;
};

struct WindowOptions {
    WindowConfig config;
    // The web view keeps its storage (local storage, caches) here across runs; nullopt: WebKit's default.
    std::optional<std::filesystem::path> data_folder;
    std::shared_ptr<CommandDispatcher> dispatcher;
    // Receives the external addresses the page navigates to; nullptr refuses them.
    std::shared_ptr<ExternalOpener> opener;
    // While it answers true, closing the window asks first (see close_question.h); empty: closes at once.
    std::function<bool()> exports_running;
};

// Creates the window with its view, loads the start page and shows it. Main thread only. Closing the window ends
// the GTK main loop.
[[nodiscard]] MainWindow open_main_window(WindowOptions options);

} // namespace morvane::shell
