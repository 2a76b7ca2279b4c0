// The shell opener: hands addresses to the desktop's default handler (browser, mail program, dialler).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane::shell::opener {

// True for the addresses that leave the application: those beginning "http://", "https://", "mailto:" or "tel:"
// (scheme letters in any case).
[[nodiscard]] bool is_external(std::string_view uri) noexcept;

// Opens the address with the default handler without waiting for it. Returns the error text on failure.
// Callable from any thread.
[[nodiscard]] std::optional<std::string> open(std::string const& uri);

} // namespace morvane::shell::opener
