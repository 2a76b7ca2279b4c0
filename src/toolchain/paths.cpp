/*
 * Finds the running executable through the /proc/self/exe link and derives tool locations from it:
 * bundled tools by climbing its folders to an ".app" bundle, and helpers in its own folder.
 * Lookups that must succeed throw FatalError; the others answer nullopt or false when the path
 * cannot be read.
 */
#include "toolchain/paths.h"

#include <optional>
#include <string>
#include <system_error>

#include "toolchain/fatal_error.h"
#include "toolchain/text.h"

namespace morvane::paths {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> current_exe() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // An error or an empty link gives nullopt, so no walk ever starts from an empty path.
    if (ec || exe.empty()) {
        return std::nullopt;
    }
    return exe;
}

[[noreturn]] void fail(std::string_view tool) {
    throw FatalError{"Failed to resolve bundled binary path for " + std::string{tool}};
}

std::optional<fs::path> find_in_bundles(fs::path const& exe, std::string_view tool) {
    std::error_code ec;
    // Made absolute first so that the climb can reach the root even when exe is relative.
    fs::path dir = fs::absolute(exe, ec);
    if (ec) {
        return std::nullopt;
    }
    dir = dir.parent_path();
    // For "/a/B.app/x/exe" the climb starts at "/a/B.app/x", then tries
    // "/a/B.app/Contents/Resources/bin/<tool>".
    while (true) {
        if (dir.has_filename() && text::lossy_utf8(dir.filename().native()).ends_with(".app")) {
            fs::path candidate = dir / "Contents" / "Resources" / "bin" / std::string{tool};
            if (fs::exists(candidate, ec) && !ec) {
                return candidate;
            }
        }
        fs::path parent = dir.parent_path();
        // The root is its own parent, which ends the climb once no bundle has held the tool.
        if (parent == dir || parent.empty()) {
            return std::nullopt;
        }
        dir = std::move(parent);
    }
}

} // namespace

fs::path resolve_binary_path_from(fs::path const& exe, std::string_view tool) {
    if (auto found = find_in_bundles(exe, tool)) {
        return *found;
    }
    fail(tool);
}

fs::path resolve_binary_path(std::string_view tool) {
    auto const exe = current_exe();
    if (!exe) {
        fail(tool);
    }
    return resolve_binary_path_from(*exe, tool);
}

ToolResolver bundled_tools() {
    return [](std::string_view tool) { return resolve_binary_path(tool); };
}

bool running_from_sandboxed_app() {
    auto const exe = current_exe();
    return exe && text::lossy_utf8(exe->native()).find(".app/Contents/") != std::string::npos;
}

std::optional<fs::path> beside_executable(std::string_view name) {
    auto const exe = current_exe();
    if (!exe) {
        return std::nullopt;
    }
    return exe->parent_path() / name;
}

} // namespace morvane::paths
