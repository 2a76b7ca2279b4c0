/*
 * Case-insensitive header lookup and replacement on an ordered list of pairs, plus splitting a
 * request target into path and query.
 */
#include "preview/http_message.h"

#include <algorithm>

#include "toolchain/strings_util.h"

namespace morvane::http {

using strings::iequals;

bool is_token_char(unsigned char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != 0 && std::string_view{"!#$%&'*+-.^_`|~"}.find(static_cast<char>(c)) != std::string_view::npos);
}

// Returns the first matching header; later ones of the same name are ignored.
std::optional<std::string_view> find_header(Headers const& headers, std::string_view name) {
    for (auto const& [key, value] : headers) {
        if (iequals(key, name)) {
            return std::string_view{value};
        }
    }
    return std::nullopt;
}

// Erase then append: the header ends up last, and every earlier spelling of the name is removed.
void set_header(Headers& headers, std::string_view name, std::string value) {
    std::erase_if(headers, [&](auto const& h) { return iequals(h.first, name); });
    headers.emplace_back(std::string{name}, std::move(value));
}

// "/resolve?url=x" gives "/resolve"; a target of "?a=1" gives "/".
std::string_view Request::path() const {
    std::string_view t{target};
    auto const path = t.substr(0, t.find('?'));
    return path.empty() ? std::string_view{"/"} : path;
}

// Only the first "?" splits: "/a?b?c" gives "b?c", and "/a?" gives an empty query.
std::string_view Request::query() const {
    std::string_view t{target};
    auto const q = t.find('?');
    return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

} // namespace morvane::http
