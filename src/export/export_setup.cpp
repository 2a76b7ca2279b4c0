/*
 * Builds the production bundle from the bundled tools and the platform's temporary and downloads
 * folders, each folder looked up again at every call; the waits and the network time-out keep
 * their defaults.
 */
#include "export/export_setup.h"

#include "platform/folders.h"

namespace morvane::commands::download {

ExportSetup production_setup() {
    return ExportSetup{
        .tools = paths::bundled_tools(),
        .temp_folder = [] { return folders::temp_root(); },
        .downloads_folder = [] { return folders::downloads(); },
    };
}

} // namespace morvane::commands::download
