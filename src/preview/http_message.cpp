#include "preview/http_message.h"

#include <algorithm>

namespace morvane::http {

namespace {

[[nodiscard]] bool iequals(std::string_view a, std::string_view b) noexcept {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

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
