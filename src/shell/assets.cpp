#include "shell/assets.h"

#include <string>

namespace morvane::shell {

namespace {

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int const hi = hex_value(text[i + 1]);
            int const lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

} // namespace

Asset const* find_asset(std::string_view path) noexcept {
    for (Asset const& asset : embedded_assets()) {
        if (asset.path == path) {
            return &asset;
        }
    }
    return nullptr;
}

Asset const& asset_for_request_path(std::string_view request_path) noexcept {
    static Asset const* const index = find_asset("index.html");
    try {
        auto const end = request_path.find_first_of("?#");
        std::string path = percent_decode(request_path.substr(0, end));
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
