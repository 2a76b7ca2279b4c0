// Text from the system (paths, tool output) becomes UTF-8 with every invalid sequence replaced by U+FFFD; numbers
// written for machines (tool arguments, manifests, log lines) always use a dot, whatever the process locale says.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane::text {

[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
[[nodiscard]] bool valid_utf8(std::string_view bytes) noexcept;

// The first n Unicode scalar values of valid UTF-8 text.
[[nodiscard]] std::string take_chars(std::string_view utf8, std::size_t n);

// The number with a fixed count of decimals ("%.*f" in the C locale): fixed(2.5, 3) is "2.500" also under a
// decimal-comma locale. Non-finite values give "nan", "inf" or "-inf".
[[nodiscard]] std::string fixed(double value, int decimals);

// The shortest text that reads back as the same double ("29.97", "1e+300"), in the C locale's form.
[[nodiscard]] std::string shortest(double value);

} // namespace morvane::text
