/*
 * Splits a query string into "&"-separated pairs on demand, answers lookups by key, and decodes a
 * chosen value. for_each_pair hands each pair, split at its first "=", to a visitor that returns
 * false to stop. query_first stops at its first match and query_last scans to the end. Both pass
 * the result through present, so an empty value reads as missing. Results are views into the
 * caller's query text, which must outlive them.
 */
#include "agent/query.h"

#include <cstddef>

#include "toolchain/percent_encoding.h"
#include "toolchain/text.h"

namespace morvane::http {

namespace {

struct Pair {
    std::string_view key;
    std::optional<std::string_view> value;
};

template <typename Visit> void for_each_pair(std::string_view query, Visit&& visit) {
    // An empty query has no pairs at all, whereas "a&&b" visits an empty key between the two
    // ampersands.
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

std::optional<std::string> percent_decode(std::string_view encoded) {
    auto decoded = text::percent_decode(encoded);
    // The check runs on the decoded bytes, so "%C3" alone gives nullopt while "%C3%A9" gives the
    // two-byte letter.
    if (!text::valid_utf8(decoded)) {
        return std::nullopt;
    }
    return decoded;
}

} // namespace morvane::http
