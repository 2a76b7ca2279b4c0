/*
 * Computes SipHash-1-3 (one round per 8-byte little-endian word, three rounds to finish) and turns
 * an address's digest into the hexadecimal text that names cache files.
 */
#include "preview/address_digest.h"

#include <cstring>

namespace morvane::preview_cache {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) {
    // Every caller passes 13, 16, 17, 21 or 32, so neither shift reaches 64.
    return (x << b) | (x >> (64 - b));
}

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void compress(std::uint64_t m) {
        v3 ^= m;
        round(); // one compression round
        v0 ^= m;
    }
};

// Fewer than 8 bytes leave the high bytes zero; n of 0 gives 0.
std::uint64_t load_le(unsigned char const* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v |= std::uint64_t{p[i]} << (8 * i);
    }
    return v;
}

} // namespace

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
    auto const* p = reinterpret_cast<unsigned char const*>(bytes.data());
    std::size_t const n = bytes.size();
    std::size_t const whole = n - n % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        s.compress(load_le(p + i, 8));
    }
    // The final word holds the length modulo 256 in its top byte above the last 0 to 7 bytes: 11
    // bytes give top byte 0x0B over three tail bytes.
    std::uint64_t const last = (std::uint64_t{n & 0xFF} << 56) | load_le(p + whole, n % 8);
    s.compress(last);
    s.v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i) { // three finalisation rounds
        s.round();
    }
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t key(std::string_view address) {
    std::string bytes{address};
    // The appended byte is part of the digest format; changing it would rename every cache and
    // preview file.
    bytes.push_back(static_cast<char>(0xFF));
    return siphash13(bytes);
}

std::string key_hex(std::string_view address) {
    static constexpr char digits[] = "0123456789abcdef";
    std::uint64_t v = key(address);
    if (v == 0) {
        return "0";
    }
    std::string out;
    while (v != 0) {
        // Digits are put in front lowest nibble first, so no leading zeros appear: 0x1a0 gives
        // "1a0".
        out.insert(out.begin(), digits[v & 0xF]);
        v >>= 4;
    }
    return out;
}

} // namespace morvane::preview_cache
