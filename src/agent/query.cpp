#include "agent/query.h"

#include <cstddef>

namespace morvane::http {

namespace {

struct Pair {
    std::string_view key;
    std::optional<std::string_view> value;
};

template <typename Visit> void for_each_pair(std::string_view query, Visit&& visit) {
    if (query.empty()) {
        return;
    }
    std::size_t start = 0;
    for (;;) {
        auto const amp = query.find('&', start);
        auto const part = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        Pair pair;
        if (auto const eq = part.find('='); eq != std::string_view::npos) {
            pair.key = part.substr(0, eq);
            pair.value = part.substr(eq + 1);
        } else {
            pair.key = part;
        }
        if (!visit(pair)) {
            return;
        }
        if (amp == std::string_view::npos) {
            return;
        }
        start = amp + 1;
    }
}

[[nodiscard]] std::optional<std::string_view> present(std::optional<std::string_view> value) {
    return value && !value->empty() ? value : std::nullopt;
}

[[nodiscard]] int hex_value(char c) noexcept {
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

[[nodiscard]] bool valid_utf8(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        auto const c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        unsigned lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 2;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 3;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (i + len >= s.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= len; ++k) {
            auto const b = static_cast<unsigned char>(s[i + k]);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
                return false;
            }
        }
        i += len + 1;
    }
    return true;
}

} // namespace

std::optional<std::string_view> query_first(std::string_view query, std::string_view key) {
    std::optional<std::string_view> found;
    for_each_pair(query, [&](Pair const& pair) {
        if (pair.key != key) {
            return true;
        }
        found = pair.value;
        return false;
    });
    return present(found);
}

std::optional<std::string_view> query_last(std::string_view query, std::string_view key) {
    std::optional<std::string_view> found;
    for_each_pair(query, [&](Pair const& pair) {
        if (pair.key == key) {
            found = pair.value;
        }
        return true;
    });
    return present(found);
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    if (!valid_utf8(out)) {
        return std::nullopt;
    }
    return out;
}

} // namespace morvane::http
