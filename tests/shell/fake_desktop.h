// A desktop for command tests: records what would have been opened and answers the clipboard and the dialog
// with set values. The GTK desktop itself is exercised by the end-to-end run of the real window.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/desktop.h"

namespace morvane::test {

class FakeDesktop final : public shell::Desktop {
  public:
    shell::Result<> open_uri(std::string const& uri) override {
        std::lock_guard lock{mutex_};
        opened_uris.push_back(uri);
        if (open_error) {
            return shell::fail(*open_error);
        }
        return {};
    }
    shell::Result<> open_folder(std::string const& path) override {
        std::lock_guard lock{mutex_};
        opened_folders.push_back(path);
        if (open_error) {
            return shell::fail(*open_error);
        }
        return {};
    }
    std::string clipboard_text() override {
        std::lock_guard lock{mutex_};
        return clipboard;
    }
    shell::Result<std::vector<std::string>> open_dialog(shell::OpenDialogRequest const& request) override {
        std::lock_guard lock{mutex_};
        dialog_requests.push_back(request);
        return dialog_answer;
    }

    std::vector<std::string> opened_uris;
    std::vector<std::string> opened_folders;
    std::vector<shell::OpenDialogRequest> dialog_requests;
    std::optional<std::string> open_error;
    std::string clipboard;
    std::vector<std::string> dialog_answer;

  private:
    std::mutex mutex_;
};

} // namespace morvane::test
