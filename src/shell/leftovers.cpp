#include "shell/leftovers.h"

#include <system_error>

#include "preview/preview_files.h"
#include "toolchain/text.h"

namespace morvane::shell {

namespace fs = std::filesystem;

void clear_earlier_runs(fs::path const& temp_root) {
    std::error_code ec;
    for (fs::directory_iterator it{temp_root, ec}; !ec && it != fs::directory_iterator{}; it.increment(ec)) {
        // Every temporary name of an export starts so (its folders included).
        if (text::lossy_utf8(it->path().filename().native()).starts_with("morvane_")) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
    http::clear_unfinished_previews(temp_root / http::kPreviewFolderName);
}

} // namespace morvane::shell
