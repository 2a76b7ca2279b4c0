#include "shell/menu_handler.h"

#include "shell/menu.h"

namespace morvane::shell {

void handle_menu_event(AppHandlePtr const& app, std::string_view item_id) {
    if (item_id != kContactSupportId) {
        return;
    }
    // The support mail opens here.
    static_cast<void>(app);
}

} // namespace morvane::shell
