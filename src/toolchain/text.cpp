#include "toolchain/text.h"

#include <charconv>
#include <system_error>

namespace morvane::text {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at i, or 0 with `bad` set to how many bytes the maximal invalid
// prefix spans (one U+FFFD each, as the Unicode "maximal subpart" rule and Rust's lossy conversion do).
std::size_t valid_length(std::string_view s, std::size_t i, std::size_t& bad) noexcept {
    auto const b0 = static_cast<unsigned char>(s[i]);
    bad = 1;
    if (b0 < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        lo = b0 == 0xE0 ? 0xA0 : 0x80;
        hi = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        hi = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        auto const b = static_cast<unsigned char>(s[i + k]);
        if (b < lo || b > hi) {
            bad = k;
            return 0;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

} // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        if (auto const n = valid_length(bytes, i, bad); n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append(replacement);
            i += bad;
        }
    }
    return out;
}

bool valid_utf8(std::string_view bytes) noexcept {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        auto const n = valid_length(bytes, i, bad);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string take_chars(std::string_view utf8, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
            if (count == n) {
                return std::string{utf8.substr(0, i)};
            }
            ++count;
        }
    }
    return std::string{utf8};
}

// std::to_chars never consults the locale, unlike printf and iostreams.
std::string fixed(double value, int decimals) {
    std::string out(32, '\0');
    while (true) {
        auto const [end, ec] =
            std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed, decimals);
        if (ec == std::errc{}) {
            out.resize(static_cast<std::size_t>(end - out.data()));
            return out;
        }
        out.resize(out.size() * 4);
    }
}

std::string shortest(double value) {
    char buf[64];
    auto const [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc{} ? std::string(buf, end) : std::string{};
}

} // namespace morvane::text
