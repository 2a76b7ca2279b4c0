/*
 * Parses the scheme, host and port of an absolute address the way a browser does. parse_absolute
 * trims the text with url_input and lowercases the scheme. It finds the authority, drops user
 * information and splits off the port with split_port. It hands the host to parse_special_host for
 * http, https, ws, wss, ftp and file, or to parse_opaque_host for any other scheme. Special hosts
 * are percent-decoded, lowercased and read as an IPv4 or IPv6 address when they look numeric, then
 * serialised back to canonical text, so equal addresses compare equal as strings.
 */
#include "preview/url_host.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "toolchain/percent_encoding.h"

namespace morvane::url {

namespace {

[[nodiscard]] bool is_alpha(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
[[nodiscard]] bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}
[[nodiscard]] bool is_hex(char c) noexcept {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
[[nodiscard]] int hex_value(char c) noexcept {
    if (is_digit(c)) {
        return c - '0';
    }
    // Expects a hex digit; OR-ing 0x20 lowercases a letter, so 'C' and 'c' both give 12.
    return (c | 0x20) - 'a' + 10;
}
[[nodiscard]] char to_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Characters refused in any host; a special scheme's domain also refuses controls, '%' and DEL
// below.
[[nodiscard]] bool is_forbidden_host_code_point(unsigned char c) noexcept {
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// Applied after percent-decoding, so an escape that decodes to '%' or to a control is refused as
// well.
[[nodiscard]] bool is_forbidden_domain_code_point(unsigned char c) noexcept {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// A port equal to the default returned here is not kept (see parse_absolute); nullopt means every
// port is kept.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

[[nodiscard]] bool is_special(std::string_view scheme) {
    return scheme == "file" || default_port(scheme).has_value();
}

// One IPv4 part: decimal, "0x" hex or leading-zero octal. nullopt when it is not a number.
[[nodiscard]] std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    // "0x" alone leaves no digit to read and yields 0. A leading '0' with more digits means octal,
    // so "010" is 8 and "09" is no number, while "0" alone is decimal 0.
    if (s.empty()) {
        return std::nullopt;
    }
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    // Below the 2^40 threshold one more hex digit gives at most about 2^44, far from 64-bit
    // overflow, and every value above it is out of range for an address.
    std::uint64_t value = 0;
    for (char c : s) {
        int d = 0;
        if (radix == 16 && is_hex(c)) {
            d = hex_value(c);
        } else if (radix == 10 && is_digit(c)) {
            d = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            d = c - '0';
        } else {
            return std::nullopt;
        }
        // Saturate: anything this large fails the range check anyway.
        value =
            value > (std::uint64_t{1} << 40) ? value : value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    }
    return value;
}

// Always returns at least one part: "" gives one empty part, "a." gives "a" and "".
[[nodiscard]] std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto const dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether the host must be an IPv4 address: after one trailing dot is set aside, the last
// label is all digits or any number form. "a.0x1f" qualifies and then fails parse_ipv4, since "a"
// is no number, so such a host is refused, not taken as a domain.
[[nodiscard]] bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    auto const last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

[[nodiscard]] std::optional<std::uint32_t> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) {
            return std::nullopt;
        }
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    auto const last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= last_limit) {
        return std::nullopt;
    }
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        ipv4 += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(ipv4);
}

// Reads up to eight pieces of at most four hex digits, one "::" and an optional dotted IPv4 tail.
// `compress` is the piece index where the zeros go; the index is advanced before it is recorded,
// so "::" always stands for at least one zero piece.
[[nodiscard]] std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
    // A leading ':' is accepted only as part of "::".
    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return std::nullopt;
        }
        p += 2;
        ++piece;
        compress = piece;
    }
    while (p < in.size()) {
        if (piece == 8) {
            return std::nullopt;
        }
        if (in[p] == ':') {
            if (compress) {
                return std::nullopt;
            }
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // A fifth hex digit is left unread and fails below, because the next character is neither
        // ':' nor the end.
        while (length < 4 && p < in.size() && is_hex(in[p])) {
            value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) {
                return std::nullopt;
            }
            p -= length;
            if (piece > 6) {
                return std::nullopt;
            }
            std::size_t numbers_seen = 0;
            while (p < in.size()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (in[p] == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_digit(at(p))) {
                    return std::nullopt;
                }
                while (is_digit(at(p))) {
                    unsigned const number = static_cast<unsigned>(in[p] - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) {
                        return std::nullopt;
                    }
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece;
                }
            }
            if (numbers_seen != 4) {
                return std::nullopt;
            }
            break;
        }
        // A ':' must be followed by more text, so "1:" fails; any other character after a piece
        // fails too.
        if (at(p) == ':') {
            ++p;
            if (p >= in.size()) {
                return std::nullopt;
            }
        } else if (p < in.size()) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces written after "::" to the end, back to front. "1::2" puts 1 at 0, compress
    // at 2 and 2 at 2, with piece 3; one swap moves 2 to index 7, giving 1:0:0:0:0:0:0:2. Without
    // "::", all eight pieces are required.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

[[nodiscard]] std::string serialize_ipv4(std::uint32_t a) {
    return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' + std::to_string((a >> 8) & 0xFF) +
           '.' + std::to_string(a & 0xFF);
}

[[nodiscard]] std::string serialize_ipv6(std::array<std::uint16_t, 8> const& a) {
    // Compress the first longest run of two or more zero pieces.
    std::optional<std::size_t> compress;
    // best starts at 1 and must be beaten strictly, so a lone zero is never compressed and a tie
    // keeps the earlier run: [1,0,0,2,0,0,3,4] gives "[1::2:0:0:3:4]".
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && a[j] == 0) {
            ++j;
        }
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) {
            continue;
        }
        ignore0 = false;
        // The piece before already ended in ':', so one more makes "::", and at index 0 both are
        // written; the run's zeros are then skipped, so a run reaching the end gives "[1::]".
        if (compress && *compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        unsigned v = a[i];
        do {
            piece.insert(piece.begin(), kHex[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += piece;
        if (i != 7) {
            out += ':';
        }
    }
    out += ']';
    return out;
}

[[nodiscard]] std::optional<UrlHost> parse_special_host(std::string_view input) {
    UrlHost result;
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) {
            return std::nullopt;
        }
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return std::nullopt;
        }
        result.kind = HostKind::Ipv6;
        result.ipv6 = *address;
        result.host = serialize_ipv6(*address);
        return result;
    }
    auto domain = text::percent_decode(input);
    if (domain.empty()) {
        return std::nullopt;
    }
    for (char& c : domain) {
        auto const u = static_cast<unsigned char>(c);
        if (u >= 0x80 || is_forbidden_domain_code_point(u)) {
            return std::nullopt;
        }
        c = to_lower(c);
    }
    if (ends_in_a_number(domain)) {
        auto ipv4 = parse_ipv4(domain);
        if (!ipv4) {
            return std::nullopt;
        }
        result.kind = HostKind::Ipv4;
        result.ipv4 = *ipv4;
        result.host = serialize_ipv4(*ipv4);
        return result;
    }
    result.kind = HostKind::Domain;
    result.host = std::move(domain);
    return result;
}

// A host of a scheme that is not special is kept as written, except that controls and bytes from
// 0x7F up are percent-encoded; a forbidden character refuses it, and a bracketed one must be IPv6.
[[nodiscard]] std::optional<UrlHost> parse_opaque_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        return parse_special_host(input);
    }
    UrlHost result;
    result.kind = input.empty() ? HostKind::Empty : HostKind::Opaque;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : input) {
        auto const u = static_cast<unsigned char>(c);
        if (u < 0x80 && u != '%' && is_forbidden_host_code_point(u)) {
            return std::nullopt;
        }
        if (u <= 0x1F || u >= 0x7F) {
            result.host += '%';
            result.host += kHex[u >> 4];
            result.host += kHex[u & 0xF];
        } else {
            result.host += c;
        }
    }
    return result;
}

// Splits "host:port" (the colon outside brackets) and reads the port. False on a bad port.
[[nodiscard]] bool split_port(std::string_view hostport, std::string_view& host, std::optional<std::uint32_t>& port) {
    // Only the first colon outside brackets counts, so "[::1]:8080" splits after ']'. The value is
    // checked after each digit and never overflows. "h:" gives no port, while "h:65536" and "h:8x"
    // are refused.
    bool in_brackets = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < hostport.size(); ++i) {
        if (hostport[i] == '[') {
            in_brackets = true;
        } else if (hostport[i] == ']') {
            in_brackets = false;
        } else if (hostport[i] == ':' && !in_brackets) {
            colon = i;
            break;
        }
    }
    host = hostport.substr(0, colon);
    port.reset();
    if (colon == std::string_view::npos) {
        return true;
    }
    auto const digits = hostport.substr(colon + 1);
    std::uint32_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) {
            return false;
        }
    }
    if (!digits.empty()) {
        port = value;
    }
    return true;
}

} // namespace

// Judges a bare host by the rules of a special scheme, as for http.
std::optional<UrlHost> parse_host(std::string_view host) {
    return parse_special_host(host);
}

std::string url_input(std::string_view raw) {
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) {
        raw.remove_prefix(1);
    }
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) {
        raw.remove_suffix(1);
    }
    std::string input;
    input.reserve(raw.size());
    for (char c : raw) {
        if (c != '\t' && c != '\n' && c != '\r') {
            input.push_back(c);
        }
    }
    return input;
}

std::optional<UrlHost> parse_absolute(std::string_view raw) {
    std::string const input = url_input(raw);

    std::string_view in{input};
    if (in.empty() || !is_alpha(in.front())) {
        return std::nullopt;
    }
    // A scheme is a letter followed by letters, digits, '+', '-' or '.', and ended by ':'; without
    // it the text is not absolute.
    std::size_t i = 1;
    while (i < in.size() && (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.')) {
        ++i;
    }
    if (i >= in.size() || in[i] != ':') {
        return std::nullopt;
    }
    UrlHost result;
    result.scheme.reserve(i);
    for (char c : in.substr(0, i)) {
        result.scheme.push_back(to_lower(c));
    }
    result.special = is_special(result.scheme);
    std::string_view rest = in.substr(i + 1);
    auto is_slash = [&](char c) { return c == '/' || (result.special && c == '\\'); };
    auto authority_end = [&](std::string_view s) {
        std::size_t e = 0;
        while (e < s.size() && !is_slash(s[e]) && s[e] != '?' && s[e] != '#') {
            ++e;
        }
        return e;
    };

    // A file address has a host only after "//"; an empty host, a drive letter such as "C:" or
    // "c|", and "localhost" all give kind Empty.
    if (result.scheme == "file") {
        if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
            rest.remove_prefix(2);
            auto const host = rest.substr(0, authority_end(rest));
            bool const drive = host.size() == 2 && is_alpha(host[0]) && (host[1] == ':' || host[1] == '|');
            if (host.empty() || drive) {
                result.kind = HostKind::Empty;
                return result;
            }
            auto parsed = parse_special_host(host);
            if (!parsed) {
                return std::nullopt;
            }
            if (parsed->host == "localhost") {
                result.kind = HostKind::Empty;
                return result;
            }
            parsed->scheme = result.scheme;
            parsed->special = true;
            return parsed;
        }
        result.kind = HostKind::Empty;
        return result;
    }

    if (result.special) {
        while (!rest.empty() && is_slash(rest.front())) {
            rest.remove_prefix(1);
        }
    } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        rest.remove_prefix(2);
    } else {
        result.kind = HostKind::None;
        return result;
    }

    auto authority = rest.substr(0, authority_end(rest));
    // User information ends at the last '@'; an authority with nothing after it is refused.
    if (auto const at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
        if (authority.empty()) {
            return std::nullopt;
        }
    }
    std::string_view host;
    std::optional<std::uint32_t> port;
    if (!split_port(authority, host, port)) {
        return std::nullopt;
    }
    if (host.empty()) {
        if (result.special || !authority.empty()) {
            return std::nullopt;
        }
        result.kind = HostKind::Empty;
        return result;
    }
    auto parsed = result.special ? parse_special_host(host) : parse_opaque_host(host);
    if (!parsed) {
        return std::nullopt;
    }
    parsed->scheme = std::move(result.scheme);
    parsed->special = result.special;
    if (port && default_port(parsed->scheme) != static_cast<std::uint16_t>(*port)) {
        parsed->port = static_cast<std::uint16_t>(*port);
    }
    return parsed;
}

} // namespace morvane::url
