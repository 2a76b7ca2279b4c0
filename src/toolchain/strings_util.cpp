#include "toolchain/strings_util.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace morvane::strings {

namespace {

template <typename T> std::optional<T> parse_whole(std::string_view s, bool allow_minus) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') {
            return std::nullopt;
        }
    } else if (!allow_minus && !s.empty() && s.front() == '-') {
        return std::nullopt;
    }
    if (s.empty()) {
        return std::nullopt;
    }
    T value{};
    auto const* const end = s.data() + s.size();
    auto const [ptr, ec] = std::from_chars(s.data(), end, value);
    if (ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim_start(std::string_view s) noexcept {
    while (!s.empty() && is_space(s.front())) {
        s.remove_prefix(1);
    }
    return s;
}

std::string_view trim(std::string_view s) noexcept {
    s = trim_start(s);
    while (!s.empty() && is_space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::string ascii_lower(std::string_view s) {
    std::string out{s};
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool iequals(std::string_view a, std::string_view b) noexcept {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<double> parse_f64(std::string_view s) {
    return parse_whole<double>(s, true);
}

std::optional<float> parse_f32(std::string_view s) {
    return parse_whole<float>(s, true);
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
    return parse_whole<std::int64_t>(s, true);
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    return parse_whole<std::uint32_t>(s, false);
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
    return parse_whole<std::uint64_t>(s, false);
}

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    while (!s.empty()) {
        auto const nl = s.find('\n');
        std::string_view line = s.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (nl == std::string_view::npos) {
            break;
        }
        s.remove_prefix(nl + 1);
    }
    return lines;
}

} // namespace morvane::strings
