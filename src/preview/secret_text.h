// Unguessable texts that the agent hands out to prove a caller's right (a proxy's credentials, an opened file's
// key), and their comparison.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane::http {

// `bytes` bytes from getrandom(2) in lower-case hexadecimal. Throws std::system_error when the system gives none.
[[nodiscard]] std::string random_hex(std::size_t bytes);

// Equal texts, in a time that does not depend on where they differ.
[[nodiscard]] bool same_secret(std::string_view a, std::string_view b) noexcept;

} // namespace morvane::http
