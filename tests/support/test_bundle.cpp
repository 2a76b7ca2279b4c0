/*
 * Builds an .app-shaped tree in a TempDir, and each tool in its bin folder becomes a link, a
 * script or nothing. The path getters recompute everything from dir_ and app_name_. A wrap_tool
 * script appends each call's arguments to a log, and read_invocations splits that log back into
 * argument vectors.
 */
#include "support/test_bundle.h"

#include <sys/stat.h>

namespace morvane::test {

namespace fs = std::filesystem;

namespace {

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), e.g. it's becomes 'it'\''s'.
std::string shell_quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    out += "'";
    return out;
}

} // namespace

TestBundle::TestBundle(std::string_view app_name) : dir_{"morvane-bundle"}, app_name_{app_name} {
    fs::create_directories(macos_dir());
    fs::create_directories(bin_dir());
    for (char const* name : {"yt-dlp", "ffmpeg", "ffprobe"}) {
        link_tool(name, fs::path{"/usr/bin"} / name);
    }
}

fs::path TestBundle::app() const {
    return dir_.path() / app_name_;
}
fs::path TestBundle::macos_dir() const {
    return app() / "Contents" / "MacOS";
}
fs::path TestBundle::bin_dir() const {
    return app() / "Contents" / "Resources" / "bin";
}
fs::path TestBundle::tool(std::string_view name) const {
    return bin_dir() / std::string{name};
}

void TestBundle::remove_tool(std::string_view name) {
    std::error_code ec;
    fs::remove(tool(name), ec);
}

void TestBundle::link_tool(std::string_view name, fs::path const& target) {
    // create_symlink fails when the name already exists, so any earlier tool is removed first.
    remove_tool(name);
    fs::create_symlink(target, tool(name));
}

void TestBundle::script_tool(std::string_view name, std::string_view text) {
    remove_tool(name);
    write_file(tool(name), text);
    // Replaces the mode with rwxr-xr-x so the written script can be executed.
    fs::permissions(tool(name), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
}

void TestBundle::shell_tool(std::string_view name, std::string_view body) {
    script_tool(name, "#!/bin/sh\n" + std::string{body} + "\n");
}

void TestBundle::wrap_tool(std::string_view name, fs::path const& log) {
    // One printf per call: arguments NUL-terminated, then a record separator field.
    shell_tool(name, "printf '%s\\0' \"$@\" \"$(printf '\\036')\" >> " + shell_quote(log.string()) + "\nexec " +
                         shell_quote((fs::path{"/usr/bin"} / std::string{name}).string()) + " \"$@\"");
}

fs::path TestBundle::install_executable(fs::path const& source, std::string_view name) {
    fs::path const target = macos_dir() / std::string{name};
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    // Adds owner rwx on top of the copied mode so the copy stays runnable.
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
    return target;
}

paths::ToolResolver TestBundle::resolver() const {
    // The lambda captures only the computed path, so the resolver can outlive this object, though
    // the tool files go away with its folder.
    return
        [exe = macos_dir() / "morvane"](std::string_view tool) { return paths::resolve_binary_path_from(exe, tool); };
}

std::vector<std::vector<std::string>> read_invocations(fs::path const& log) {
    std::vector<std::vector<std::string>> calls;
    std::error_code ec;
    // A log that was never written means the tool was never called, giving an empty list.
    if (!fs::exists(log, ec)) {
        return calls;
    }
    std::string const data = read_file(log);
    std::vector<std::string> current;
    std::size_t pos = 0;
    while (pos < data.size()) {
        auto const end = data.find('\0', pos);
        if (end == std::string::npos) {
            break;
        }
        std::string field = data.substr(pos, end - pos);
        pos = end + 1;
        // The separator field closes one call; fields after the last separator, or bytes without a
        // closing NUL, are never returned.
        if (field == "\x1e") {
            calls.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(std::move(field));
        }
    }
    return calls;
}

} // namespace morvane::test
