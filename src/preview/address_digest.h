// The address digest that names cache files and preview files: 64-bit SipHash-1-3 with both keys zero over the
// address's UTF-8 bytes followed by one byte 0xFF, written in lower-case hexadecimal without leading zeros.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::preview_cache {

// SipHash-1-3 of the bytes as given, keys k0 and k1.
[[nodiscard]] std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// The digest of an address (0xFF appended).
[[nodiscard]] std::uint64_t key(std::string_view address);

// key() as lower-case hexadecimal without leading zeros ("0" for zero).
[[nodiscard]] std::string key_hex(std::string_view address);

} // namespace morvane::preview_cache
