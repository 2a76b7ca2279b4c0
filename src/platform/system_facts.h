// Facts about the machine that the support mail quotes: the system's name and the processor's model.
// Each answer is nullopt when the fact cannot be read or is empty; the caller supplies its own fallback.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::system_facts {

// PRETTY_NAME from /etc/os-release, else /usr/lib/os-release (for example "Debian GNU/Linux 12 (bookworm)").
[[nodiscard]] std::optional<std::string> os_pretty_name();

// The first "model name" of /proc/cpuinfo (for example "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz").
[[nodiscard]] std::optional<std::string> cpu_model_name();

// The parsers behind them, over the files' text.
[[nodiscard]] std::optional<std::string> pretty_name_in(std::string_view os_release);
[[nodiscard]] std::optional<std::string> model_name_in(std::string_view cpuinfo);

// A small text file's whole content, or nullopt when it cannot be read.
[[nodiscard]] std::optional<std::string> read_small_file(std::filesystem::path const& file);

} // namespace morvane::system_facts
