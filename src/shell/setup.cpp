#include "shell/setup.h"

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "agent/agent_token.h"
#include "agent/server.h"
#include "shell/icons.h"
#include "shell/menu.h"
#include "shell/menu_handler.h"
#include "shell/tray.h"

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
}

} // namespace morvane::shell
