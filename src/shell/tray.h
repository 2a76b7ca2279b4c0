// The status-area icon: best effort. Shown only when a status-notifier host runs on the session bus; otherwise
// nothing happens and nothing is reported. Never blocks start-up (the bus is asked asynchronously).
#pragma once

#include <string>
#include <string_view>

namespace morvane::shell::tray {

// Main thread only; call once. The icon is a PNG image that lives as long as the program (an embedded one); it is
// written to the private temporary root for the host to read.
void show_when_host_present(std::string id, std::string_view icon_png);

} // namespace morvane::shell::tray
