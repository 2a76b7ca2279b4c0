// Locating the bundled tools (yt-dlp, ffmpeg, ffprobe) inside the application bundle.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace morvane::paths {

// Walks up from the running executable; in every ancestor whose name ends in ".app" (case-sensitive) tries
// Contents/Resources/bin/<tool>; the first that exists wins. Never consults the search path.
// Throws FatalError("Failed to resolve bundled binary path for <tool>") when none exists.
[[nodiscard]] std::filesystem::path resolve_binary_path(std::string_view tool);

// Same walk, starting from the given executable path instead of /proc/self/exe (used by tests).
[[nodiscard]] std::filesystem::path resolve_binary_path_from(std::filesystem::path const& exe, std::string_view tool);

// How code that starts tools finds them. Production code passes bundled_tools() (resolve_binary_path); tests
// pass a resolver over a bundle of their own, so no test hook lives in the lookup itself.
using ToolResolver = std::function<std::filesystem::path(std::string_view tool)>;
[[nodiscard]] ToolResolver bundled_tools();

// True when the running executable's path contains ".app/Contents/"; false when it cannot be determined.
[[nodiscard]] bool running_from_sandboxed_app();

// The path of a file in the running executable's own folder (the helpers built beside it); none when the
// executable's path cannot be read. Whether the file exists is not checked.
[[nodiscard]] std::optional<std::filesystem::path> beside_executable(std::string_view name);

} // namespace morvane::paths
