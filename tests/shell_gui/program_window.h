// A test fixture with the real window, the embedded page and the program's whole command table: the shell's own
// commands for a given setup and every plugin's, as the program registers them at start. Tests build their
// CommandSetup (desktop, tools, update feed, restart) and call open_window from SetUp.
//
//   void SetUp() override { open_window(commands::CommandSetup{.desktop = desktop, ...}); }
//   auto const token = js("return await window.__MORVANE__.invoke('agent_token');");
#pragma once

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/command_dispatcher.h"
#include "shell/commands.h"
#include "shell/commands/plugin_commands.h"
#include "shell/commands/register.h"
#include "shell/event_broadcast.h"
#include "shell/main_thread.h"
#include "shell/window.h"
#include "shell_gui/page_script.h"
#include "support/temp_dir.h"
#include "toolchain/export_control.h"

namespace morvane::test {

class ProgramWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    // Registers the commands and opens the window on the page, waiting until it has loaded.
    void open_window(commands::CommandSetup const& setup) {
        broadcast = std::make_shared<shell::EventBroadcast>(data / "com.morvane");
        dispatcher = std::make_shared<shell::CommandDispatcher>(broadcast, shell::post_to_main);
        shell::register_commands(*dispatcher, setup);
        commands::add_opener_commands(*dispatcher, setup.desktop);
        commands::add_dialog_commands(*dispatcher, setup.desktop);
        commands::add_process_commands(*dispatcher, setup.restart);
        commands::add_updater_commands(*dispatcher, setup.updater);
        window = shell::open_main_window(shell::WindowOptions{shell::WindowConfig{}, data / "webview", dispatcher,
                                                              std::make_shared<shell::ExternalOpener>(),
                                                              export_control::any_running});
        broadcast->attach_view(window.view);
        ASSERT_TRUE(iterate_until([&] { return !webkit_web_view_is_loading(window.view); }));
    }

    // Before the derived fixture's members go: the commands may use its desktop, tools and feed.
    void TearDown() override {
        if (window.window != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(window.window));
        }
        dispatcher.reset();
        broadcast.reset();
    }

    // Runs an async function body in the page and returns its result as JSON ("script error: ..." when it threw).
    nlohmann::json js(std::string const& body) {
        auto const run = run_page_script(window.view, body);
        EXPECT_TRUE(run.done) << body;
        if (run.error) {
            return nlohmann::json("script error: " + *run.error);
        }
        return nlohmann::json::parse(run.text, nullptr, false);
    }

    TempDir data;
    std::shared_ptr<shell::EventBroadcast> broadcast;
    std::shared_ptr<shell::CommandDispatcher> dispatcher;
    shell::MainWindow window;
};

} // namespace morvane::test
