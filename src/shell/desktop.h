// What the commands need from the desktop: the default handlers for addresses and folders, the clipboard and
// the file dialog. The GTK program supplies desktop_gtk; tests supply their own. Every member may be called
// from any thread except the main thread (the GTK one marshals to the main thread and waits).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace morvane::shell {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot; "*" for every file
};

struct OpenDialogRequest {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
};

class Desktop {
  public:
    Desktop() = default;
    Desktop(Desktop const&) = delete;
    Desktop& operator=(Desktop const&) = delete;
    virtual ~Desktop() = default;

    // Hands an address (mailto:, tel:, http(s):) to the system's default handler without waiting for it.
    [[nodiscard]] virtual Result<> open_uri(std::string const& uri) = 0;
    // Shows a folder in the default file manager. Fails only when no handler can be started; a folder that does
    // not exist is the file manager's business.
    [[nodiscard]] virtual Result<> open_folder(std::string const& path) = 0;
    // The clipboard's text, or "" when it holds none or cannot be read.
    [[nodiscard]] virtual std::string clipboard_text() = 0;
    // The chosen paths; empty when the dialog was cancelled.
    [[nodiscard]] virtual Result<std::vector<std::string>> open_dialog(OpenDialogRequest const& request) = 0;
};

} // namespace morvane::shell
