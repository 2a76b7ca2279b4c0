// The GTK desktop services on a real display: the clipboard read on the main thread while a command thread
// waits, the default handlers for addresses and folders (stubbed by a test desktop entry), the file dialog.
// They need a display and their own profile, so they run only from tests/e2e/desktop_gtk_test.sh
// (MORVANE_DESKTOP_TESTS=1 under Xvfb); elsewhere they are skipped.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "shell/commands/export_folder.h"
#include "shell/desktop_gtk.h"
#include "shell/iterate_until.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace morvane;

namespace {

// Runs the main loop until the future is ready (or 30 s pass).
template <class T> T pump(std::future<T>& answer) {
    (void)test::iterate_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 30s);
    // The answer comes from a command thread whose clipboard or dialog work runs on the main
    // context, so this thread must keep iterating that context; calling get() alone would wait for
    // work that nothing runs.
    return answer.get();
}

// The suite setup builds a throwaway profile. In it, GIO's default handler for https, mailto and
// folders is a shell script that appends each address it receives to opened.txt, and the tests
// read that file back through opened().
class DesktopGtk : public ::testing::Test {
  protected:
    // One profile for the whole program: GIO reads the handler tables once.
    static inline test::TempDir* profile = nullptr;
    static fs::path marker() { return profile->path() / "opened.txt"; }

    // Without the variable the profile stays null, so SetUp skips every test and TearDownTestSuite
    // deletes nothing.
    static void SetUpTestSuite() {
        if (std::getenv("MORVANE_DESKTOP_TESTS") == nullptr) {
            return;
        }
        profile = new test::TempDir{"morvane-desktop"};
        auto const apps = profile->path() / "share" / "applications";
        auto const handler = profile->path() / "handler.sh";
        // printf '%s\n' writes the argument verbatim plus a line feed, so each hand-over becomes
        // exactly one line of the marker.
        test::write_file(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + marker().string() + "'\n");
        // The desktop entry runs the script directly through Exec, so the script must be
        // executable.
        fs::permissions(handler, fs::perms::owner_all);
        // %u hands the single address or path to the script as $1.
        test::write_file(apps / "morvane-test-handler.desktop",
                         "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + handler.string() +
                             " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;\n");
        // mimeapps.list under XDG_CONFIG_HOME makes the test entry the default for all three
        // types, so no handler installed on the machine is chosen.
        test::write_file(profile->path() / "config" / "mimeapps.list",
                         "[Default Applications]\nx-scheme-handler/https=morvane-test-handler.desktop\n"
                         "x-scheme-handler/mailto=morvane-test-handler.desktop\n"
                         "inode/directory=morvane-test-handler.desktop\n");
        ::setenv("XDG_DATA_HOME", (profile->path() / "share").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (profile->path() / "share").string().append(":/usr/local/share:/usr/share").c_str(),
                 1);
        ::setenv("XDG_CONFIG_HOME", (profile->path() / "config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (profile->path() / "config").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("GTK_USE_PORTAL", "0", 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        // GTK starts only after every XDG, portal and settings variable above is set, so handlers
        // are looked up in this profile rather than the user's.
        gtk_init_check(nullptr, nullptr);
    }

    static void TearDownTestSuite() {
        delete profile;
        profile = nullptr;
    }

    // The marker is removed with an error_code, so a missing file is not an error; each test then
    // counts only its own launches.
    void SetUp() override {
        if (profile == nullptr) {
            GTEST_SKIP() << "needs a display: run tests/e2e/desktop_gtk_test.sh";
        }
        std::error_code ec;
        fs::remove(marker(), ec);
    }

    // Only lines ending in a line feed are returned, so a line the handler is still writing is not
    // counted yet.
    std::vector<std::string> opened() const {
        std::vector<std::string> lines;
        std::error_code ec;
        if (!fs::exists(marker(), ec)) {
            return lines;
        }
        std::string const text = test::read_file(marker());
        std::size_t start = 0;
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
            lines.push_back(text.substr(start, nl - start));
        }
        return lines;
    }

    shell::DesktopGtk desktop;
};

TEST_F(DesktopGtk, ClipboardIsReadOnTheMainThreadWhileTheCommandWaits) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "  https://example.com/v?id=1 \n", -1);
    // The read runs on a separate thread, as a command would. pump keeps the main loop turning so
    // the clipboard can be read there, and the text comes back with its surrounding spaces and
    // line feed trimmed.
    auto answer = std::async(std::launch::async, [this] { return commands::download::read_clipboard_text(desktop); });
    EXPECT_EQ(pump(answer), "https://example.com/v?id=1");

    // An empty clipboard answers an empty string, not an error.
    gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    auto empty = std::async(std::launch::async, [this] { return commands::download::read_clipboard_text(desktop); });
    EXPECT_EQ(pump(empty), "");
}

TEST_F(DesktopGtk, AddressesAndFoldersGoToTheDefaultHandler) {
    ASSERT_TRUE(desktop.open_uri("https://morvane.app/download").ok());
    ASSERT_TRUE(desktop.open_uri("mailto:support@morvane.app?subject=Hi%20there").ok());
    ASSERT_TRUE(desktop.open_folder("/no/such/folder").ok()); // the file manager reports it, not the command
    // Each launch runs the script as its own process, so the three lines arrive some time after
    // the calls return and in no fixed order; hence the wait and the sort.
    ASSERT_TRUE(test::iterate_until([this] { return opened().size() == 3; })) << opened().size();
    auto lines = opened();
    std::sort(lines.begin(), lines.end());
    // GIO hands a local folder over as its path.
    EXPECT_EQ(lines, (std::vector<std::string>{"/no/such/folder", "https://morvane.app/download",
                                               "mailto:support@morvane.app?subject=Hi%20there"}));
}

TEST_F(DesktopGtk, TheFileDialogAnswersTheChosenFileOrNothing) {
    auto const folder = profile->path() / "videos";
    test::write_file(folder / "clip.mp4", "x");

    for (bool const accept : {true, false}) {
        shell::OpenDialogRequest request;
        request.default_path = folder.string();
        request.filters = {{"Video", {"mp4"}}};
        // The dialog is opened from another thread while this thread runs the main loop and plays
        // the user.
        auto answer = std::async(std::launch::async, [this, request] { return desktop.open_dialog(request); });
        // Answer the dialog as a user would, once it shows.
        GtkWidget* dialog = nullptr;
        // The toplevel list is freed on each pass, but not the windows in it; the last visible
        // file chooser found is the one answered.
        ASSERT_TRUE(test::iterate_until([&] {
            GList* const list = gtk_window_list_toplevels();
            for (GList* l = list; l != nullptr; l = l->next) {
                if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
                    dialog = GTK_WIDGET(l->data);
                }
            }
            g_list_free(list);
            return dialog != nullptr;
        }));
        if (accept) {
            gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), (folder / "clip.mp4").c_str());
            // Waiting until the chooser reports a selection keeps the accept from arriving before
            // the chooser has taken the file.
            ASSERT_TRUE(test::iterate_until([&] {
                GSList* const files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                bool const chosen = files != nullptr;
                g_slist_free_full(files, g_free);
                return chosen;
            }));
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        } else {
            // Cancelling still answers ok, with an empty list instead of an error.
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        }
        auto const chosen = pump(answer);
        ASSERT_TRUE(chosen.ok());
        EXPECT_EQ(chosen.value(),
                  accept ? std::vector<std::string>{(folder / "clip.mp4").string()} : std::vector<std::string>{});
    }
}

} // namespace
