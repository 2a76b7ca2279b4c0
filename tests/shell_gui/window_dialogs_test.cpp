// The real window with the embedded page and the program's command table: the page's alerts and confirmations
// come up as the program's own dialogs, a folder or mail the desktop cannot open is explained (with the path and
// the address to use instead, and a log line), Edit > Undo and Redo reach the page as their shortcuts do, and
// closing the window while clips export asks first.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/close_question.h"
#include "shell/fake_desktop.h"
#include "shell/menu.h"
#include "shell/menu_handler.h"
#include "shell/page_recovery.h"
#include "shell_gui/program_window.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"
#include "toolchain/export_control.h"

namespace fs = std::filesystem;
using namespace morvane;
using nlohmann::json;

namespace {

// The message dialog now shown over the window, or nullptr.
GtkMessageDialog* shown_dialog() {
    GtkMessageDialog* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
            found = GTK_MESSAGE_DIALOG(l->data);
        }
    }
    g_list_free(all);
    return found;
}

std::string property_text(GtkMessageDialog* dialog, char const* name) {
    gchar* value = nullptr;
    g_object_get(dialog, name, &value, nullptr);
    std::string out = value != nullptr ? value : "";
    g_free(value);
    return out;
}

class WindowDialogs : public test::ProgramWindow {
  protected:
    void SetUp() override {
        fs::create_directories(home.path() / "Library" / "Logs" / "Velomarin");
        bundle.shell_tool("yt-dlp", "echo 2099.01.02");
        open_window(commands::CommandSetup{.desktop = desktop, .tools = bundle.resolver()});
        g_signal_connect(window.window, "destroy",
                         G_CALLBACK(+[](GtkWidget*, gpointer closed) { *static_cast<bool*>(closed) = true; }), &closed);
        // The page is up, its event listeners too, once its source bar is.
        ASSERT_TRUE(
            test::iterate_until([&] { return js("return !!document.getElementById('source-url');") == json(true); }));
    }
    void TearDown() override {
        if (closed) {
            window.window = nullptr;
        }
        ProgramWindow::TearDown();
    }

    // Waits for the next dialog and answers it; its title and message.
    struct Seen {
        std::string title;
        std::string text;
    };
    Seen answer_dialog(gint response) {
        GtkMessageDialog* dialog = nullptr;
        EXPECT_TRUE(test::iterate_until([&] { return (dialog = shown_dialog()) != nullptr; })) << "no dialog";
        if (dialog == nullptr) {
            return {};
        }
        Seen seen{gtk_window_get_title(GTK_WINDOW(dialog)), property_text(dialog, "text")};
        gtk_dialog_response(GTK_DIALOG(dialog), response);
        EXPECT_TRUE(test::iterate_until([&] { return shown_dialog() == nullptr; }));
        return seen;
    }

    std::string log_text() const {
        auto const file = home.path() / "Library" / "Logs" / "Velomarin" / "velomarin.log";
        return fs::exists(file) ? test::read_file(file) : std::string{};
    }

    test::TempDir home;
    test::ScopedEnv home_env{"HOME", home.path().string()};
    test::TestBundle bundle;
    std::shared_ptr<test::FakeDesktop> desktop = std::make_shared<test::FakeDesktop>();
    bool closed = false;
};

TEST_F(WindowDialogs, PageAlertAndConfirmCarryTheProgramsName) {
    // The source bar's own alert for a text that is no link.
    ASSERT_EQ(js(R"(const input = document.getElementById('source-url');
          Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value').set.call(input, 'not a link');
          input.dispatchEvent(new Event('input', {bubbles: true}));
          const load = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Load');
          setTimeout(() => load.click());
          return true;)"),
              json(true));
    auto const alert = answer_dialog(GTK_RESPONSE_OK);
    EXPECT_EQ(alert.title, "Morvane");
    EXPECT_EQ(alert.text.rfind("Enter a valid video link", 0), 0u) << alert.text;

    // Not waited for: the page stops at the first question until it is answered.
    std::string const ask = "window.answers = [confirm('First?')]; window.answers.push(confirm('Second?'));";
    webkit_web_view_evaluate_javascript(window.view, ask.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(answer_dialog(GTK_RESPONSE_OK).title, "Morvane");
    EXPECT_EQ(answer_dialog(GTK_RESPONSE_CANCEL).text, "Second?");
    EXPECT_EQ(js("return window.answers;"), json::array({true, false}));
}

TEST_F(WindowDialogs, FolderTheDesktopCannotOpenIsExplainedWithItsPath) {
    desktop->open_error = "no application is registered for opening folders";
    std::string const folder = "/home/someone/Downloads/Morvane clips";
    // The page subscribes a moment after its source bar shows, so the event is sent again until a notice is up.
    bool const shown = test::iterate_until([&] {
        broadcast->emit("export-clip-done",
                        json{{"clip_name", "Take 1"}, {"export_dir", folder}, {"clipIndex", 0}}.dump());
        return test::iterate_until(
            [&] {
                return js("return document.querySelectorAll('[data-testid=clip-toast]').length > 0;") == json(true);
            },
            std::chrono::seconds{2});
    });
    ASSERT_TRUE(shown);
    js(R"(setTimeout(() => [...document.querySelectorAll('[data-testid=clip-toast] button')]
                               .find(b => b.textContent === 'Open').click());
          return true;)");
    auto const told = answer_dialog(GTK_RESPONSE_OK);
    EXPECT_EQ(told.title, "Morvane");
    EXPECT_NE(told.text.find("couldn't open the folder (no application is registered for opening folders)"),
              std::string::npos)
        << told.text;
    EXPECT_NE(told.text.find("\n" + folder + "\n"), std::string::npos) << told.text;
    EXPECT_EQ(desktop->opened_folders, std::vector<std::string>{folder});
    EXPECT_NE(log_text().find("[OPEN] could not open folder " + folder +
                              ": no application is registered for opening folders"),
              std::string::npos)
        << log_text();

    // Help & support in the sidebar: the address to write to.
    js(R"(setTimeout(() => document.querySelector('button[aria-label="Help & support"]').click()); return true;)");
    auto const mail = answer_dialog(GTK_RESPONSE_OK);
    EXPECT_NE(mail.text.find("support@morvane.app"), std::string::npos) << mail.text;
    EXPECT_NE(log_text().find("[SUPPORT] could not open mail: no application is registered"), std::string::npos);
}

TEST_F(WindowDialogs, ContactSupportWithoutAMailProgramSaysWhyAndWhereToWrite) {
    // The menu's own handler, with this desktop's opener: no mail program is registered in the test's home.
    test::ScopedEnv data_home{"XDG_DATA_HOME", (home.path() / "data").string()};
    test::ScopedEnv config_home{"XDG_CONFIG_HOME", (home.path() / "config").string()};
    shell::handle_menu_event(nullptr, "contact_support");
    auto const told = answer_dialog(GTK_RESPONSE_OK);
    EXPECT_EQ(told.title, "Morvane");
    EXPECT_EQ(told.text.rfind("Morvane couldn't open an email program on this computer (", 0), 0u) << told.text;
    EXPECT_NE(told.text.find("write to us at support@morvane.app"), std::string::npos) << told.text;
    EXPECT_NE(log_text().find("[SUPPORT] could not open mail: "), std::string::npos) << log_text();
}

TEST_F(WindowDialogs, EditUndoAndRedoActAsTheirShortcuts) {
    std::vector<std::string> reported;
    GtkWidget* bar = shell::build_menu_bar(shell::default_menu("Morvane"), window.window, window.view,
                                           {"Morvane", "0.1.46"}, [](std::string_view) {});
    gtk_box_pack_start(window.box, bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    auto const activate = [&](std::string const& label) {
        GList* top = gtk_container_get_children(GTK_CONTAINER(bar));
        GtkWidget* edit = gtk_menu_item_get_submenu(GTK_MENU_ITEM(g_list_nth_data(top, 1)));
        g_list_free(top);
        GList* items = gtk_container_get_children(GTK_CONTAINER(edit));
        for (GList* l = items; l != nullptr; l = l->next) {
            if (GTK_IS_MENU_ITEM(l->data) && label == gtk_menu_item_get_label(GTK_MENU_ITEM(l->data))) {
                gtk_menu_item_activate(GTK_MENU_ITEM(l->data));
            }
        }
        g_list_free(items);
    };

    // The page's key handling sees the shortcut the menu shows (the clip editor's undo and redo answer it).
    js(R"(window.keys = [];
          window.addEventListener('keydown', e => {
              window.keys.push((e.ctrlKey ? 'ctrl+' : '') + (e.shiftKey ? 'shift+' : '') + e.key.toLowerCase());
              if (!(e.target instanceof HTMLInputElement)) e.preventDefault();
          }, true);
          document.activeElement.blur();
          return true;)");
    activate("Undo");
    activate("Redo");
    ASSERT_TRUE(test::iterate_until([&] { return js("return window.keys.length;") == json(2); }));
    EXPECT_EQ(js("return window.keys;"), json::array({"ctrl+z", "ctrl+shift+z"}));

    // In a text field the page leaves the key alone: the field's own undo and redo answer.
    js(R"(const input = document.getElementById('source-url');
          input.focus();
          document.execCommand('insertText', false, 'typed');
          return input.value;)");
    activate("Undo");
    ASSERT_TRUE(test::iterate_until([&] { return js("return document.getElementById('source-url').value;") == ""; }));
    activate("Redo");
    ASSERT_TRUE(
        test::iterate_until([&] { return js("return document.getElementById('source-url').value;") == "typed"; }));
}

TEST_F(WindowDialogs, ClosingWhileClipsExportAsksFirst) {
    auto const generation = export_control::begin("window-close-test");
    gtk_window_close(window.window);
    auto const asked = answer_dialog(GTK_RESPONSE_CANCEL);
    EXPECT_EQ(asked.title, "Morvane");
    EXPECT_EQ(asked.text, shell::kCloseQuestionText);
    EXPECT_FALSE(closed);
    ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.window)));

    // Quit from the menu asks the same; quitting anyway closes the window.
    GtkWidget* bar = shell::build_menu_bar(shell::default_menu("Morvane"), window.window, window.view,
                                           {"Morvane", "0.1.46"}, [](std::string_view) {});
    gtk_box_pack_start(window.box, bar, FALSE, FALSE, 0);
    GList* top = gtk_container_get_children(GTK_CONTAINER(bar));
    GtkWidget* file = gtk_menu_item_get_submenu(GTK_MENU_ITEM(g_list_nth_data(top, 0)));
    g_list_free(top);
    GList* items = gtk_container_get_children(GTK_CONTAINER(file));
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_last(items)->data));
    g_list_free(items);
    EXPECT_EQ(answer_dialog(GTK_RESPONSE_ACCEPT).text, shell::kCloseQuestionText);
    EXPECT_TRUE(test::iterate_until([&] { return closed; }));
    export_control::end("window-close-test", generation);
}

TEST_F(WindowDialogs, ClosingWithoutExportsDoesNotAsk) {
    gtk_window_close(window.window);
    EXPECT_TRUE(test::iterate_until([&] { return closed; }));
    EXPECT_EQ(shown_dialog(), nullptr);
}

} // namespace

TEST_F(WindowDialogs, APageWhoseProcessEndsIsLoadedAgainUntilItKeepsEnding) {
    auto const page_back = [&] {
        return test::iterate_until([&] {
            return js("return !!document.querySelector('[data-testid=recovered-notice]') && "
                      "!!document.getElementById('source-url');") == json(true);
        });
    };
    // The first while clips export: the page hears that the export runs on.
    auto const generation = export_control::begin("page-recovery-test");
    webkit_web_view_terminate_web_process(window.view);
    ASSERT_TRUE(page_back());
    export_control::end("page-recovery-test", generation);
    EXPECT_EQ(js("return document.querySelector('[data-testid=recovered-notice]').textContent;"),
              json("Morvane's window stopped and was reloaded. Your export is still running: its clips are saved "
                   "to your folder as they finish.✕"));
    for (int i = 1; i < shell::kMaxRecoveries; ++i) {
        webkit_web_view_terminate_web_process(window.view);
        ASSERT_TRUE(page_back()) << "reload " << i + 1;
    }
    // A new process with the bridge: commands answer again.
    EXPECT_EQ(js("return await window.__MORVANE__.invoke('plugin:app|name');"), json("Morvane"));
    EXPECT_NE(log_text().find("[WINDOW] the page's process ended (ended); reloading the page"), std::string::npos)
        << log_text();
    // One ending too many within the minute: the user is told, and the page is left alone.
    webkit_web_view_terminate_web_process(window.view);
    auto const told = answer_dialog(GTK_RESPONSE_OK);
    EXPECT_EQ(told.title, "Morvane");
    EXPECT_NE(told.text.find("stopped working (ended)"), std::string::npos) << told.text;
    EXPECT_NE(log_text().find("again; not reloading"), std::string::npos) << log_text();
}
