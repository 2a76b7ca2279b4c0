/*
 * Clears leftovers at start. It removes every morvane_ entry at the top of the temporary root,
 * then the preview folder's unfinished work, then whole earlier temporary roots. Failures are
 * swallowed so start-up continues.
 */
#include "shell/leftovers.h"

#include <exception>
#include <string>
#include <system_error>

#include "platform/folders.h"
#include "preview/preview_files.h"
#include "toolchain/log.h"
#include "toolchain/text.h"

namespace morvane::shell {

namespace fs = std::filesystem;

void clear_earlier_runs(fs::path const& temp_root) {
    std::error_code ec;
    // The loop stops at the first iteration error instead of throwing.
    for (fs::directory_iterator it{temp_root, ec}; !ec && it != fs::directory_iterator{}; it.increment(ec)) {
        // Every temporary name of an export starts so (its folders included).
        if (text::lossy_utf8(it->path().filename().native()).starts_with("morvane_")) {
            std::error_code ignored;
            // An entry that cannot be removed is left for a later start.
            fs::remove_all(it->path(), ignored);
        }
    }
    http::clear_unfinished_previews(temp_root / http::kPreviewFolderName);
}

void clear_at_start() noexcept {
    try {
        auto const root = folders::temp_root();
        if (root != folders::usual_temp_root()) {
            commands::download::log_to_file("[START] the temporary folder " +
                                            text::lossy_utf8(folders::usual_temp_root().native()) +
                                            " is not ours; using " + text::lossy_utf8(root.native()));
        }
        clear_earlier_runs(root);
        for (auto const& earlier : folders::earlier_temp_roots()) {
            std::error_code ignored;
            fs::remove_all(earlier, ignored);
        }
    } catch (std::exception const& e) {
        commands::download::log_to_file(std::string{"[START] no private temporary folder, so no export or preview "
                                                    "copy can be made: "} +
                                        e.what());
    } catch (...) {
    }
}

} // namespace morvane::shell
