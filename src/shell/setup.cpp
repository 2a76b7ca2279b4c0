#include "shell/setup.h"

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "agent/agent_token.h"
#include "agent/server.h"
#include "shell/icons.h"
#include "shell/menu.h"
#include "shell/menu_handler.h"
#include "shell/support.h"
#include "shell/tray.h"
#include "shell/updates/restart.h"
#include "shell/updates/rollback.h"
#include "toolchain/log.h"
#include "toolchain/paths.h"
#include "toolchain/text.h"

namespace morvane::shell {

namespace {

void agent_thread(AppHandlePtr app) noexcept {
    try {
        agent::start_http_server(std::move(app));
    } catch (std::exception const& e) {
        std::fprintf(stderr, "Velomarin HTTP stopped: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Velomarin HTTP stopped\n");
    }
}

// Which yt-dlp the bundle runs and its version: the one found on PATH when the program was built.
void log_ytdlp() noexcept {
    try {
        auto const tools = paths::bundled_tools();
        std::error_code ec;
        auto const link = tools("yt-dlp");
        auto const target = std::filesystem::read_symlink(link, ec);
        commands::download::log_to_file("[START] yt-dlp " + support::ytdlp_version(tools) + " (" +
                                        text::lossy_utf8((ec ? link : target).native()) + ")");
    } catch (std::exception const& e) {
        commands::download::log_to_file(std::string{"[START] yt-dlp: "} + e.what());
    } catch (...) {
    }
}

} // namespace

void run_setup(Application& app) {
    agent_token::write_for_scripts(*app.handle());

    Menu menu = default_menu(app.context().config.product_name);
    // Without a Help submenu the item is simply not shown.
    static_cast<void>(append_to_help(menu, contact_support_item()));
    app.set_menu(menu);
    app.on_menu_event(handle_menu_event);

    tray::show_when_host_present(app.context().config.tray_id, icons::bytes(app.context().config.tray_icon));

    try {
        std::thread{agent_thread, app.handle()}.detach();
    } catch (std::system_error const&) {
        throw std::runtime_error{"failed to spawn thread"};
    }
    // The window is up and the agent is starting: an update that brought this program in is kept.
    updates::confirm_started(updates::install_path());
    try {
        std::thread{log_ytdlp}.detach();
    } catch (std::system_error const&) {
        // Only a log line is lost.
    }
}

} // namespace morvane::shell
