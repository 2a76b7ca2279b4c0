// The connect guard as the tools get it: preloaded from wherever the program lies (a folder with a space too) and
// beside a library the user already preloads, it refuses an internet connection the tool makes; a library the
// loader could not take is not named at all. The tool runs in a network namespace of its own with no interface up,
// so an unguarded connection fails differently (ENETUNREACH) and reaches nothing.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "toolchain/process.h"
#include "toolchain/tool_network.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using commands::download::kConnectGuardName;
using commands::download::preload_connect_guard;

fs::path built_library() {
    return fs::path{MORVANE_BUILD_DIR} / kConnectGuardName;
}

// Python (yt-dlp's runtime) connecting to a local port in an empty network namespace; prints the errno's name.
proc::Command connecting_tool() {
    auto cmd = proc::command("/usr/bin/unshare");
    if (::geteuid() != 0) {
        cmd.arg("-r");
    }
    cmd.add_args({"-n", "/usr/bin/python3", "-c",
                  "import errno, socket\n"
                  "try:\n"
                  "    socket.create_connection(('127.0.0.1', 9), timeout=5)\n"
                  "    print('connected')\n"
                  "except OSError as e:\n"
                  "    print(errno.errorcode.get(e.errno, e.errno))\n"});
    cmd.stdout_mode = proc::Stdio::Pipe;
    cmd.stderr_mode = proc::Stdio::Pipe;
    return cmd;
}

TEST(ConnectGuard, RefusesTheToolsConnectionFromAnyFolderTheLoaderCanName) {
    test::TempDir dir;
    test::ScopedEnv const earlier{"LD_PRELOAD", "libm.so.6"};
    struct Case {
        std::string name;
        std::optional<std::string> folder; // none: not preloaded
        std::string expected;
    };
    Case const cases[] = {
        {"without the guard", std::nullopt, "ENETUNREACH\n"},
        {"from a plain folder", "plain", "EACCES\n"},
        {"from a folder with a space", "my prefix/Morvane.app", "EACCES\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto cmd = connecting_tool();
        if (c.folder) {
            auto const library = dir / *c.folder / kConnectGuardName;
            fs::create_directories(library.parent_path());
            fs::copy_file(built_library(), library);
            ASSERT_TRUE(preload_connect_guard(cmd, library, 8080));
        }
        auto const done = proc::run(std::move(cmd));
        EXPECT_EQ(done.out, c.expected) << done.err;
        EXPECT_EQ(done.err.find("cannot be preloaded"), std::string::npos) << done.err;
    }
}

TEST(ConnectGuard, ALibraryTheLoaderCannotTakeIsNotNamed) {
    test::TempDir dir;
    auto const odd = dir / "a:b" / kConnectGuardName;
    fs::create_directories(odd.parent_path());
    fs::copy_file(built_library(), odd);
    for (auto const& library : {dir / "missing" / kConnectGuardName, odd, fs::path{kConnectGuardName}}) {
        SCOPED_TRACE(library.string());
        auto cmd = connecting_tool();
        EXPECT_FALSE(preload_connect_guard(cmd, library, 8080));
        EXPECT_TRUE(cmd.env.empty());
    }
}

} // namespace
} // namespace morvane
