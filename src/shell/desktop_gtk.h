// The desktop services of the GTK program: GIO's default handlers for addresses and folders, the GTK clipboard
// and GtkFileChooserNative. Clipboard and dialog run on the main thread; their callers (never the main thread)
// wait for the answer.
#pragma once

#include <chrono>
#include <memory>

#include "shell/desktop.h"

namespace morvane::shell {

class DesktopGtk final : public Desktop {
  public:
    explicit DesktopGtk(std::chrono::milliseconds clipboard_wait = std::chrono::seconds{5})
        : clipboard_wait_{clipboard_wait} {}

    [[nodiscard]] Result<> open_uri(std::string const& uri) override;
    [[nodiscard]] Result<> open_folder(std::string const& path) override;
    [[nodiscard]] std::string clipboard_text() override;
    [[nodiscard]] Result<std::vector<std::string>> open_dialog(OpenDialogRequest const& request) override;

  private:
    std::chrono::milliseconds clipboard_wait_;
};

// The WebKitGTK version the window runs on ("2.50.1").
[[nodiscard]] std::string web_engine_version();

} // namespace morvane::shell
