/*
 * Reads a small text file whole and pulls the system's name from os-release text and the
 * processor's model from cpuinfo text. read_small_file loops over read(2) until end of file and
 * retries reads cut short by a signal. The two parsers walk the text with for_each_line, which
 * stops at the first line the callback accepts, and trim each piece with strip. os_pretty_name and
 * cpu_model_name only join reading and parsing.
 */
#include "platform/system_facts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace morvane::system_facts {

namespace {

// Trims spaces, tabs and carriage returns, so CRLF files parse too; a piece of only blanks becomes
// empty, so " a\r" gives "a".
std::string_view strip(std::string_view s) {
    auto const first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    auto const last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// os-release values follow shell quoting: double quotes with backslash escapes, single quotes literal.
std::string unquote(std::string_view v) {
    v = strip(v);
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
        return std::string{v.substr(1, v.size() - 2)};
    }
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        v = v.substr(1, v.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < v.size(); ++i) {
            // A backslash keeps the next character as it is, so "a\"b" inside double quotes gives
            // a"b; a lone backslash at the end is kept.
            if (v[i] == '\\' && i + 1 < v.size()) {
                ++i;
            }
            out.push_back(v[i]);
        }
        return out;
    }
    return std::string{v};
}

// The callback returns true to stop. A last line without a newline is still visited, a trailing
// newline adds no empty line, and empty text calls the callback never.
template <class Fn> void for_each_line(std::string_view text, Fn&& fn) {
    while (!text.empty()) {
        auto const nl = text.find('\n');
        if (fn(text.substr(0, nl))) {
            return;
        }
        if (nl == std::string_view::npos) {
            return;
        }
        text.remove_prefix(nl + 1);
    }
}

} // namespace

std::optional<std::string> read_small_file(std::filesystem::path const& file) {
    UniqueFd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!fd) {
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t const n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> pretty_name_in(std::string_view os_release) {
    std::optional<std::string> found;
    for_each_line(os_release, [&](std::string_view line) {
        line = strip(line);
        if (line.starts_with("PRETTY_NAME=")) {
            // 12 is the length of "PRETTY_NAME="; only the first such line counts, even when its
            // value turns out blank.
            found = unquote(line.substr(12));
            return true;
        }
        return false;
    });
    // A value that is blank after unquoting, such as PRETTY_NAME="", counts as no name.
    if (found && strip(*found).empty()) {
        return std::nullopt;
    }
    return found;
}

std::optional<std::string> model_name_in(std::string_view cpuinfo) {
    std::optional<std::string> found;
    for_each_line(cpuinfo, [&](std::string_view line) {
        auto const colon = line.find(':');
        // The key is trimmed before comparing because cpuinfo pads it, as in "model name\t: ...".
        if (colon == std::string_view::npos || strip(line.substr(0, colon)) != "model name") {
            return false;
        }
        auto const value = strip(line.substr(colon + 1));
        // A blank model value does not end the search; a later processor's line may still give
        // one.
        if (value.empty()) {
            return false;
        }
        found = std::string{value};
        return true;
    });
    return found;
}

std::optional<std::string> os_pretty_name() {
    // The first file that can be read decides, even when it holds no PRETTY_NAME.
    for (char const* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (auto const text = read_small_file(file)) {
            return pretty_name_in(*text);
        }
    }
    return std::nullopt;
}

std::optional<std::string> cpu_model_name() {
    auto const text = read_small_file("/proc/cpuinfo");
    return text ? model_name_in(*text) : std::nullopt;
}

} // namespace morvane::system_facts
