/*
 * Encodes each byte on its own against a fixed unreserved set, and decodes by scanning for "%"
 * followed by two hex digits; decoding gives back exactly the bytes that percent_encode was given.
 */
#include "toolchain/percent_encoding.h"

#include <cstddef>

namespace morvane::text {

namespace {

// Returns -1 for any character that is not a hex digit; percent_decode then keeps the "%" as it
// stands.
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

} // namespace

std::string percent_encode(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char const ch : bytes) {
        auto const b = static_cast<unsigned char>(ch);
        bool const unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                                b == '-' || b == '.' || b == '_' || b == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // High nibble first: the byte 0x2F becomes "%2F".
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0x0F]);
        }
    }
    return out;
}

std::string percent_decode(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // The check i + 2 < size keeps both digits inside the input, so a trailing "%4" is copied
        // unchanged. On bad digits only the "%" is copied and the scan goes on from the next
        // character: "%%41" gives "%A".
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            int const hi = hex_value(encoded[i + 1]);
            int const lo = hex_value(encoded[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(encoded[i]);
    }
    return out;
}

} // namespace morvane::text
