/*
 * Rebuilds an http or https address as the text a browser sends. parse_absolute refuses bad input
 * and supplies the canonical host and a non-default port. parse_http_address then rescans the same
 * cleaned text for user information, path and query, percent-encodes each with its own set and
 * folds dot segments. resolve_http_address joins a reference to the base's serialised href by
 * plain string splicing and hands the result back to parse_http_address, so every result passes
 * the same checks.
 */
#include "preview/url_address.h"
#include "toolchain/strings_util.h"

#include <cctype>
#include <vector>

namespace morvane::url {

namespace {

enum class Set { Path, SpecialQuery, Userinfo };

// '%' is never escaped in any set, so existing escapes and a stray '%' pass through unchanged;
// controls and bytes from 0x80 up always are. Example: '|' stays as it is in a path or query but
// becomes %7C in user information.
[[nodiscard]] bool needs_escape(unsigned char c, Set set) noexcept {
    if (c < 0x20 || c > 0x7E) {
        return true;
    }
    switch (c) {
    case ' ':
    case '"':
    case '#':
    case '<':
    case '>':
        return true;
    case '\'':
        return set == Set::SpecialQuery;
    case '?':
    case '`':
    case '{':
    case '}':
        return set != Set::SpecialQuery;
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return set == Set::Userinfo;
    default:
        return false;
    }
}

// Escapes a byte as '%' and two uppercase hex digits of its unsigned value, so 0xC3 gives "%C3"; a
// byte outside the set is appended as it is.
void append_encoded(std::string& out, char c, Set set) {
    auto const u = static_cast<unsigned char>(c);
    if (!needs_escape(u, set)) {
        out.push_back(c);
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 0xF]);
}

[[nodiscard]] bool single_dot(std::string_view s) noexcept {
    return s == "." || strings::iequals(s, "%2e");
}

// Dot segments are compared after the segment was encoded, which leaves '.' and '%' unchanged; the
// escape is matched case-insensitively, so "%2E%2e" counts as "..".
[[nodiscard]] bool double_dot(std::string_view s) noexcept {
    return s == ".." || strings::iequals(s, ".%2e") || strings::iequals(s, "%2e.") || strings::iequals(s, "%2e%2e");
}

[[nodiscard]] bool is_slash(char c) noexcept {
    return c == '/' || c == '\\';
}

// "user:pass" as written before the authority's last "@"; every further "@" belongs to it.
[[nodiscard]] std::string userinfo_of(std::string_view written) {
    // Only the first ':' splits user from password; later ones go into the password, where the
    // userinfo set turns them into %3A. An empty user and password give no userinfo at all, and an
    // empty password drops its ':', so "u:@h" becomes "u@h".
    std::string user;
    std::string password;
    bool in_password = false;
    for (char c : written) {
        if (c == ':' && !in_password) {
            in_password = true;
            continue;
        }
        append_encoded(in_password ? password : user, c, Set::Userinfo);
    }
    if (user.empty() && password.empty()) {
        return {};
    }
    return password.empty() ? user + "@" : user + ":" + password + "@";
}

} // namespace

std::optional<HttpAddress> parse_http_address(std::string_view input) {
    // parse_absolute does the refusing, so past this check the text is known to hold a scheme and
    // its ':'. Only a domain or IP address host is accepted.
    auto host = parse_absolute(input);
    if (!host || (host->scheme != "http" && host->scheme != "https") ||
        (host->kind != HostKind::Domain && host->kind != HostKind::Ipv4 && host->kind != HostKind::Ipv6)) {
        return std::nullopt;
    }
    std::string const text = url_input(input);
    std::string_view rest{text};
    // Skips the scheme and every slash or backslash after it, as parse_absolute does for special
    // schemes, so "http:\\h" and "http:h" reach the same authority.
    rest.remove_prefix(rest.find(':') + 1);
    while (!rest.empty() && is_slash(rest.front())) {
        rest.remove_prefix(1);
    }
    std::size_t authority_end = 0;
    while (authority_end < rest.size() && !is_slash(rest[authority_end]) && rest[authority_end] != '?' &&
           rest[authority_end] != '#') {
        ++authority_end;
    }
    auto const authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);

    HttpAddress out;
    out.href = host->scheme + "://";
    if (auto const at = authority.rfind('@'); at != std::string_view::npos) {
        out.href += userinfo_of(authority.substr(0, at));
    }
    out.href += host->host;
    if (host->port) {
        out.href += ':' + std::to_string(*host->port);
    }

    // Path: the first slash starts it; every later one (or the end) closes a segment.
    if (!rest.empty() && is_slash(rest.front())) {
        rest.remove_prefix(1);
    }
    std::vector<std::string> segments;
    std::string segment;
    std::size_t i = 0;
    for (;; ++i) {
        bool const end = i >= rest.size() || rest[i] == '?' || rest[i] == '#';
        if (!end && !is_slash(rest[i])) {
            append_encoded(segment, rest[i], Set::Path);
            continue;
        }
        // ".." drops the previous segment, never going above the root, and "." is dropped; when
        // either ends the path, an empty segment keeps the trailing '/'. Example: "/a/b/.." gives
        // "/a/", and "/a/../../c" gives "/c".
        if (double_dot(segment)) {
            if (!segments.empty()) {
                segments.pop_back();
            }
            if (end) {
                segments.emplace_back();
            }
        } else if (single_dot(segment)) {
            if (end) {
                segments.emplace_back();
            }
        } else {
            segments.push_back(std::move(segment));
        }
        segment.clear();
        if (end) {
            break;
        }
    }
    for (auto const& s : segments) {
        out.href += '/';
        out.href += s;
    }
    // Only a '?' goes on into a query, which is encoded up to '#'; the fragment is never appended.
    if (i < rest.size() && rest[i] == '?') {
        out.href += '?';
        for (++i; i < rest.size() && rest[i] != '#'; ++i) {
            append_encoded(out.href, rest[i], Set::SpecialQuery);
        }
    }
    out.host = std::move(*host);
    return out;
}

std::optional<HttpAddress> resolve_http_address(std::string_view base, std::string_view reference) {
    auto const from = parse_http_address(base);
    if (!from) {
        return std::nullopt;
    }
    std::string const ref = url_input(reference);
    std::string_view rest{ref};

    // A scheme of its own makes the reference absolute, except the base's own scheme without two slashes after it
    // ("http:x", "http:/x"), which a browser reads relative to the base.
    std::size_t i = 0;
    if (!rest.empty() && ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
        i = 1;
        while (i < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[i])) != 0 || rest[i] == '+' ||
                                   rest[i] == '-' || rest[i] == '.')) {
            ++i;
        }
        if (i < rest.size() && rest[i] == ':') {
            if (!strings::iequals(rest.substr(0, i), from->host.scheme)) {
                return parse_http_address(rest);
            }
            rest.remove_prefix(i + 1);
        }
    }

    std::string_view const href{from->href};
    // User information escapes '/' and '?', and path text escapes '?', so these find the path's
    // first '/' after "://" and the query's '?' (npos when there is none).
    auto const path_start = href.find('/', from->host.scheme.size() + 3);
    auto const query_start = href.find('?');
    std::string absolute;
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
        absolute = from->host.scheme + ":" + std::string{rest};
    } else if (!rest.empty() && is_slash(rest[0])) {
        absolute = std::string{href.substr(0, path_start)} + std::string{rest};
    } else if (rest.empty() || rest[0] == '#') {
        absolute = href;
    } else if (rest[0] == '?') {
        absolute = std::string{href.substr(0, query_start)} + std::string{rest};
    } else {
        // Searching back from query_start keeps a '/' inside the query, which the query set leaves
        // unescaped, from ending the directory.
        auto const directory = href.substr(0, href.rfind('/', query_start) + 1);
        absolute = std::string{directory} + std::string{rest};
    }
    return parse_http_address(absolute);
}

} // namespace morvane::url
