/*
 * Makes random lower-case hex secrets from getrandom, and compares two secrets without stopping at
 * the first byte that differs.
 */
#include "preview/secret_text.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace morvane::http {

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    std::size_t got = 0;
    while (got < random.size()) {
        // getrandom may return fewer bytes than asked or fail with EINTR, so the loop fills the
        // buffer piece by piece.
        auto const n = ::getrandom(random.data() + got, random.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error{errno, std::generic_category(), "getrandom"};
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (auto const b : random) {
        out += {hex[b >> 4], hex[b & 15]};
    }
    return out;
}

bool same_secret(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Differences are OR-ed over every position, so the loop runs the full length whatever the
        // content.
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

} // namespace morvane::http
