// Percent-encoding of URL parts, both ways.
//   percent_encode: every byte but A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex).
//   percent_decode: "%" and two hex digits (either case) become that byte; everything else stays as it is, "+" and a
//   "%" without two hex digits after it included. The result is raw bytes, not checked as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace morvane::text {

[[nodiscard]] std::string percent_encode(std::string_view bytes);
[[nodiscard]] std::string percent_decode(std::string_view encoded);

} // namespace morvane::text
