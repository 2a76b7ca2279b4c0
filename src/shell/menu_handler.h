// What the program does for an activated menu item (the default items act by themselves).
#pragma once

#include <string_view>

#include "platform/app_handle.h"

namespace morvane::shell {

// Called on the main thread for every activated item. Only "contact_support" concerns the program.
void handle_menu_event(AppHandlePtr const& app, std::string_view item_id);

} // namespace morvane::shell
