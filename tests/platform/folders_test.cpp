#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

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

// The temporary root is wiped at boot: the download folder is named from the home whether it exists or not.
TEST(Folders, DownloadsFollowsXdgElseHomeDownloadsEvenWhenMissing) {
    TempDir home;
    TempDir tmp;
    ScopedEnv h{"HOME", home.path().string()};
    ScopedEnv t{"TMPDIR", tmp.path().string()};
    ScopedEnv c{"XDG_CONFIG_HOME", std::nullopt};

    EXPECT_EQ(folders::downloads(), home / "Downloads");
    EXPECT_FALSE(fs::exists(home / "Downloads")) << "naming the folder does not create it";

    struct Case {
        std::string name;
        std::string line;
        fs::path expected;
    };
    std::vector<Case> const cases{
        {"$HOME with escapes", R"(XDG_DOWNLOAD_DIR="$HOME/T\"l\\chargements")", home / "T\"l\\chargements"},
        {"absolute", "XDG_DOWNLOAD_DIR=\"" + (tmp / "abs").string() + "\"", tmp / "abs"},
        {"indented, trailing blanks", "  XDG_DOWNLOAD_DIR=\"$HOME/Dl\"  \r", home / "Dl"},
        {"disabled ($HOME alone)", R"(XDG_DOWNLOAD_DIR="$HOME/")", home / "Downloads"},
        {"relative", R"(XDG_DOWNLOAD_DIR="Dl")", home / "Downloads"},
        {"unquoted", "XDG_DOWNLOAD_DIR=$HOME/Dl", home / "Downloads"},
        {"other folders only", R"(XDG_DESKTOP_DIR="$HOME/Desktop")", home / "Downloads"},
    };
    for (auto const& k : cases) {
        test::write_file(home / ".config/user-dirs.dirs",
                         "# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/Music\"\n" + k.line + "\n");
        EXPECT_EQ(folders::downloads(), k.expected) << k.name;
    }

    test::write_file(home / "cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/FromCfg\"\n");
    ScopedEnv c2{"XDG_CONFIG_HOME", (home / "cfg").string()};
    EXPECT_EQ(folders::downloads(), home / "FromCfg");
}
