#include "shell/menu_handler.h"

#include "shell/menu.h"
#include "shell/support.h"

namespace morvane::shell {

void handle_menu_event(AppHandlePtr const& app, std::string_view item_id) {
    if (item_id != kContactSupportId) {
        return;
    }
    static_cast<void>(app);
    support::on_menu_item(item_id);
}

} // namespace morvane::shell
