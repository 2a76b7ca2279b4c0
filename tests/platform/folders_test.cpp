#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/folders.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace morvane;
using test::ScopedEnv;
using test::TempDir;

TEST(Folders, HomeFromEnvironmentElsePasswordDatabase) {
    TempDir dir;
    {
        ScopedEnv home{"HOME", dir.path().string()};
        EXPECT_EQ(folders::home(), dir.path());
    }
    ScopedEnv empty{"HOME", ""};
    auto const fallback = folders::home();
    passwd const* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(fallback, fs::path{entry->pw_dir});
}

TEST(Folders, AppData) {
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    {
        ScopedEnv xdg{"XDG_DATA_HOME", std::nullopt};
        EXPECT_EQ(folders::app_data(), dir / ".local/share/com.morvane");
    }
    ScopedEnv xdg{"XDG_DATA_HOME", (dir / "data").string()};
    EXPECT_EQ(folders::app_data(), dir / "data/com.morvane");
}

TEST(Folders, TempRootIsPrivateAndChecked) {
    TempDir dir;
    ScopedEnv tmp{"TMPDIR", dir.path().string()};
    fs::path const expected = dir / ("morvane-" + std::to_string(::geteuid()));

    EXPECT_EQ(folders::temp_root(), expected);
    struct stat st {};
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Ours but opened up: narrowed again.
    ::chmod(expected.c_str(), 0755);
    EXPECT_EQ(folders::temp_root(), expected);
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link or a file in its place is refused.
    fs::remove(expected);
    fs::create_directory(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere", expected);
    EXPECT_THROW((void)folders::temp_root(), std::runtime_error);
    fs::remove(expected);
    test::write_file(expected, "");
    EXPECT_THROW((void)folders::temp_root(), std::runtime_error);
}

TEST(Folders, DownloadsPrefersXdgThenDownloadsThenTempRoot) {
    TempDir home;
    TempDir tmp;
    ScopedEnv h{"HOME", home.path().string()};
    ScopedEnv t{"TMPDIR", tmp.path().string()};
    ScopedEnv c{"XDG_CONFIG_HOME", std::nullopt};

    EXPECT_EQ(folders::downloads(), folders::temp_root());

    fs::create_directory(home / "Downloads");
    EXPECT_EQ(folders::downloads(), home / "Downloads");

    test::write_file(home / ".config/user-dirs.dirs",
                     "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                     "XDG_DOWNLOAD_DIR=\"$HOME/T\\\"l\\\\chargements\"\n");
    // Named but missing: the next choice.
    EXPECT_EQ(folders::downloads(), home / "Downloads");
    fs::create_directory(home / "T\"l\\chargements");
    EXPECT_EQ(folders::downloads(), home / "T\"l\\chargements");

    test::write_file(home / "cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + (tmp / "abs").string() + "\"\n");
    fs::create_directory(tmp / "abs");
    ScopedEnv c2{"XDG_CONFIG_HOME", (home / "cfg").string()};
    EXPECT_EQ(folders::downloads(), tmp / "abs");
}
