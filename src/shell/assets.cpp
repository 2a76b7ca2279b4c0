/*
 * Finds embedded interface files by a linear scan of the table and maps request paths to them,
 * with index.html as the fallback.
 */
#include "shell/assets.h"

#include <string>

#include "toolchain/percent_encoding.h"

namespace morvane::shell {

Asset const* find_asset(std::string_view path) noexcept {
    for (Asset const& asset : embedded_assets()) {
        if (asset.path == path) {
            return &asset;
        }
    }
    return nullptr;
}

Asset const& asset_for_request_path(std::string_view request_path) noexcept {
    // Looked up once, on the first call. The header promises index.html is in the table, and the
    // final dereference relies on that.
    static Asset const* const index = find_asset("index.html");
    try {
        auto const end = request_path.find_first_of("?#");
        std::string path = text::percent_decode(request_path.substr(0, end));
        // All leading slashes go: "//assets/x.js" becomes "assets/x.js". "/" becomes empty, and
        // "/docs/" ends in "/", so both fall through to index.html.
        path.erase(0, path.find_first_not_of('/'));
        if (!path.empty() && path.back() != '/') {
            if (auto const* asset = find_asset(path)) {
                return *asset;
            }
        }
    } catch (...) {
        // Out of memory for a path: answer with the start page like any unknown path.
    }
    return *index;
}

} // namespace morvane::shell
