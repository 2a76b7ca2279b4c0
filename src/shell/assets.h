// The interface files compiled into the program (the build of ui/out, or a placeholder page when the interface
// was not built). The table is generated at build time; paths are relative to the interface's root ("index.html",
// "assets/index-1a2b.js") and never start with "/".
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace morvane::shell {

struct Asset {
    std::string_view path;
    std::string_view mime_type;
    unsigned char const* data;
    std::size_t size;

    [[nodiscard]] std::string_view bytes() const noexcept { return {reinterpret_cast<char const*>(data), size}; }
};

// Every embedded file. Always holds "index.html".
[[nodiscard]] std::span<Asset const> embedded_assets() noexcept;

// The file at exactly this relative path, or nullptr.
[[nodiscard]] Asset const* find_asset(std::string_view path) noexcept;

// What the page origin serves for a request path ("/", "/assets/x.js", "/settings"): the file at that path
// (percent-decoded, without the leading "/" and any query or fragment), "index.html" for the root or a folder, and
// "index.html" for every path that names no file, so the single-page interface handles its own routes.
[[nodiscard]] Asset const& asset_for_request_path(std::string_view request_path) noexcept;

} // namespace morvane::shell
