#include "preview/http_message.h"

#include <algorithm>

#include "toolchain/strings_util.h"

namespace morvane::http {

using strings::iequals;

std::optional<std::string_view> find_header(Headers const& headers, std::string_view name) {
    for (auto const& [key, value] : headers) {
        if (iequals(key, name)) {
            return std::string_view{value};
        }
    }
    return std::nullopt;
}

void set_header(Headers& headers, std::string_view name, std::string value) {
    std::erase_if(headers, [&](auto const& h) { return iequals(h.first, name); });
    headers.emplace_back(std::string{name}, std::move(value));
}

std::string_view Request::path() const {
    std::string_view t{target};
    auto const path = t.substr(0, t.find('?'));
    return path.empty() ? std::string_view{"/"} : path;
}

std::string_view Request::query() const {
    std::string_view t{target};
    auto const q = t.find('?');
    return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

} // namespace morvane::http
