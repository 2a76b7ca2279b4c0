/*
 * Parses and orders semantic versions. parse_version accepts an optional leading "v", drops build
 * metadata after "+", and splits the numeric core from dot-separated pre-release identifiers.
 * compare ranks the three numbers first, then the pre-release parts.
 */
#include "shell/updates/version.h"

#include <algorithm>
#include <charconv>

namespace morvane::updates {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view s) {
    // Numbers with leading zeros such as "01" are rejected, and from_chars fails on values beyond
    // 64 bits.
    if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t v = 0;
    auto const [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

bool valid_identifier(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::strong_ordering compare_identifier(std::string const& a, std::string const& b) {
    bool const an = is_digits(a);
    bool const bn = is_digits(b);
    if (an && bn) {
        // Numeric identifiers have no leading zeros, so the longer one is larger ("9" comes before
        // "10"), and equal lengths compare as text. A numeric identifier ranks below an
        // alphanumeric one.
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        return a <=> b;
    }
    if (an != bn) {
        return an ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a <=> b;
}

} // namespace

std::optional<Version> parse_version(std::string_view text) {
    if (text.starts_with('v')) {
        text.remove_prefix(1);
    }
    if (auto const plus = text.find('+'); plus != std::string_view::npos) {
        text = text.substr(0, plus);
    }
    std::string_view core = text;
    std::string_view pre;
    // The first dash splits, so later dashes belong to the pre-release: "1.0.0-rc-1" has the
    // single identifier "rc-1".
    if (auto const dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        pre = text.substr(dash + 1);
        if (pre.empty()) {
            return std::nullopt;
        }
    }
    Version v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto const dot = core.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) {
            return std::nullopt;
        }
        auto const n = number(core.substr(0, dot));
        if (!n) {
            return std::nullopt;
        }
        *parts[i] = *n;
        core = i < 2 ? core.substr(dot + 1) : std::string_view{};
    }
    while (!pre.empty()) {
        auto const dot = pre.find('.');
        auto const id = pre.substr(0, dot);
        if (!valid_identifier(id) || (is_digits(id) && !number(id))) {
            return std::nullopt;
        }
        v.pre.emplace_back(id);
        if (dot == std::string_view::npos) {
            break;
        }
        pre.remove_prefix(dot + 1);
        // A trailing dot, as in "1.0.0-a.", leaves an empty identifier and fails.
        if (pre.empty()) {
            return std::nullopt;
        }
    }
    return v;
}

std::strong_ordering compare(Version const& a, Version const& b) {
    if (auto c = a.major <=> b.major; c != 0) {
        return c;
    }
    if (auto c = a.minor <=> b.minor; c != 0) {
        return c;
    }
    if (auto c = a.patch <=> b.patch; c != 0) {
        return c;
    }
    // For 1.0.0 against 1.0.0-rc, this gives 1 <=> 0, which is greater. Two releases give 0 <=> 0,
    // which is equal.
    if (a.pre.empty() || b.pre.empty()) {
        // A release outranks its pre-releases.
        return b.pre.size() <=> a.pre.size();
    }
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) {
            return c;
        }
    }
    // When all shared identifiers match, the longer list is greater, so 1.0.0-alpha ranks below
    // 1.0.0-alpha.1.
    return a.pre.size() <=> b.pre.size();
}

} // namespace morvane::updates
