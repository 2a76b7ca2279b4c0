// A temporary application bundle for tests that start tools:
//
//   <tmp>/Morvane.app/Contents/MacOS/
//   <tmp>/Morvane.app/Contents/Resources/bin/{yt-dlp,ffmpeg,ffprobe}   (links to /usr/bin/<tool> by default)
//
// How code under test finds the tools: production code that starts tools takes a paths::ToolResolver
// (src/toolchain/paths.h) and is handed paths::bundled_tools(), which walks up from /proc/self/exe. A test
// hands it bundle.resolver() instead, which runs the same walk from <bundle>/Contents/MacOS/morvane, so the
// lookup rules stay real and no test hook lives in production code. A test of the running program itself
// (which walks from /proc/self/exe) copies the binary in with install_executable() and runs that copy.
//
//   morvane::test::TestBundle bundle;
//   bundle.shell_tool("yt-dlp", "echo 'ERROR: Sign in to confirm' >&2; exit 1");
//   auto log = bundle.root() / "ffmpeg.calls";
//   bundle.wrap_tool("ffmpeg", log);       // real ffmpeg, each call's argv recorded
//   run_something(bundle.resolver());
//   auto calls = morvane::test::read_invocations(log);
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"
#include "toolchain/paths.h"

namespace morvane::test {

class TestBundle {
  public:
    // Makes the tree in a fresh temporary folder and links the three tools to Debian's /usr/bin ones.
    explicit TestBundle(std::string_view app_name = "Morvane.app");

    [[nodiscard]] std::filesystem::path const& root() const noexcept { return dir_.path(); } // holds the .app
    [[nodiscard]] std::filesystem::path app() const;                                         // <root>/<app_name>
    [[nodiscard]] std::filesystem::path macos_dir() const;                                   // Contents/MacOS
    [[nodiscard]] std::filesystem::path bin_dir() const;                                     // Contents/Resources/bin
    [[nodiscard]] std::filesystem::path tool(std::string_view name) const;                   // bin_dir() / name

    // Replaces a tool with a link to target.
    void link_tool(std::string_view name, std::filesystem::path const& target);
    // Replaces a tool with an executable file holding exactly `text` (start it with "#!").
    void script_tool(std::string_view name, std::string_view text);
    // Replaces a tool with a /bin/sh script running `body`.
    void shell_tool(std::string_view name, std::string_view body);
    // Replaces a tool with a script that appends its arguments to `log` (see read_invocations) and then execs
    // the real /usr/bin/<name> with them, so the tool behaves as Debian's while the command line is recorded.
    void wrap_tool(std::string_view name, std::filesystem::path const& log);
    // Removes a tool, for "missing tool" cases.
    void remove_tool(std::string_view name);

    // Copies an executable into Contents/MacOS (a copy, not a link: /proc/self/exe resolves links) and returns
    // its path there.
    std::filesystem::path install_executable(std::filesystem::path const& source, std::string_view name = "morvane");

    // The real lookup walk started from this bundle's Contents/MacOS; throws the same FatalError as
    // paths::resolve_binary_path when the tool is missing. The resolver keeps only paths, not the bundle.
    [[nodiscard]] paths::ToolResolver resolver() const;

  private:
    TempDir dir_;
    std::string app_name_;
};

// The calls recorded by TestBundle::wrap_tool, oldest first: one argument vector (without argv[0]) per call.
[[nodiscard]] std::vector<std::vector<std::string>> read_invocations(std::filesystem::path const& log);

} // namespace morvane::test
