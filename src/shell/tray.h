// The status-area icon: best effort. Shown only when a status-notifier host runs on the session bus; otherwise
// nothing happens and nothing is reported. Never blocks start-up (the bus is asked asynchronously).
#pragma once

#include <string>

namespace morvane::shell::tray {

// Main thread only; call once. icon_name is a theme icon name or an image path.
void show_when_host_present(std::string id, std::string icon_name);

} // namespace morvane::shell::tray
