/*
 * Checks the platform folder helpers against temporary folders and environment variables set
 * through ScopedEnv, which restores them at the end of each scope. home comes from HOME, else from
 * the password database. app_data and downloads follow XDG settings, with fallbacks under the
 * home. The temporary root must be a 0700 folder owned by this euid and must give the same answer
 * for the whole process. When the usual name is held by another account, a link or a file, it
 * moves to a fresh sibling name.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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
    // An empty HOME counts as unset, so the answer comes from getpwuid for the effective uid.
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
        // With XDG_DATA_HOME given no value, the data folder falls back to ~/.local/share.
        ScopedEnv xdg{"XDG_DATA_HOME", std::nullopt};
        EXPECT_EQ(folders::app_data(), dir / ".local/share/com.morvane");
    }
    ScopedEnv xdg{"XDG_DATA_HOME", (dir / "data").string()};
    EXPECT_EQ(folders::app_data(), dir / "data/com.morvane");
}

TEST(Folders, TempRootIsPrivateAndChecked) {
    TempDir dir;
    ScopedEnv tmp{"TMPDIR", dir.path().string()};
    // The usual root is TMPDIR/morvane-<euid>, so each account gets a name of its own.
    fs::path const expected = dir / ("morvane-" + std::to_string(::geteuid()));

    EXPECT_EQ(folders::temp_root(), expected);
    struct stat st {};
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Ours but opened up: narrowed again.
    ::chmod(expected.c_str(), 0755);
    // After a chmod to 0755, the same folder is returned, narrowed back to 0700 rather than
    // replaced.
    EXPECT_EQ(folders::temp_root(), expected);
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The program's own folders: new ones on the way are 0700 whatever the umask, existing parents keep their mode, and
// what a library left open to others inside is narrowed, without following a link out of the folder.
TEST(Folders, PrivatePathsAndNarrowedContents) {
    TempDir dir;
    TempDir outside;
    auto const mode = [](fs::path const& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    };
    ::chmod(dir.path().c_str(), 0755);
    // Under umask 0, a folder made with mode 0777 would stay 0777, so 0700 below shows that
    // make_private_path sets the mode itself.
    mode_t const old = ::umask(0);
    folders::make_private_path(dir / "a" / "b" / "webview");
    ::umask(old);
    // The parent existed before the call, and its 0755 is left as it was.
    EXPECT_EQ(mode(dir.path()), 0755u);
    for (auto const& f : {dir / "a", dir / "a" / "b", dir / "a" / "b" / "webview"}) {
        EXPECT_EQ(mode(f), 0700u) << f;
    }

    auto const root = dir / "a" / "b" / "webview";
    fs::create_directories(root / "data" / "storage");
    test::write_file(root / "data" / "storage" / "local.db", "x");
    test::write_file(outside / "elsewhere", "x");
    // The file link and the folder link lead out of root; narrow_contents must leave their targets
    // at 0644 and 0755.
    fs::create_symlink(outside / "elsewhere", root / "data" / "link");
    fs::create_directory_symlink(outside.path(), root / "data" / "dirlink");
    for (auto const& p : {root / "data", root / "data" / "storage"}) {
        ::chmod(p.c_str(), 0755);
    }
    ::chmod((root / "data" / "storage" / "local.db").c_str(), 0644);
    ::chmod((outside / "elsewhere").c_str(), 0644);
    ::chmod(outside.path().c_str(), 0755);
    // Folders inside root go to 0700 and files to 0600; links are not followed.
    folders::narrow_contents(root);
    EXPECT_EQ(mode(root / "data"), 0700u);
    EXPECT_EQ(mode(root / "data" / "storage"), 0700u);
    EXPECT_EQ(mode(root / "data" / "storage" / "local.db"), 0600u);
    EXPECT_EQ(mode(outside / "elsewhere"), 0644u);
    EXPECT_EQ(mode(outside.path()), 0755u);

    test::write_file(dir / "file", "x");
    // A regular file on the way makes make_private_path throw rather than replace it.
    EXPECT_THROW(folders::make_private_path(dir / "file" / "sub"), std::exception);
}

// Another account (or a planted link or file) holding the usual name cannot stop the program: a fresh private
// folder serves for the rest of the process, and a later run finds it among the earlier ones.
TEST(Folders, TempRootTakenBySomeoneElseGivesAFreshPrivateFolder) {
    struct Case {
        char const* what;
        std::function<void(fs::path const& usual, fs::path const& dir)> plant;
    };
    std::vector<Case> const cases{
        {"another account's folder",
         [](fs::path const& usual, fs::path const& dir) {
             fs::create_directory(usual);
             // chown to an arbitrary uid needs privilege, so unprivileged runs use the fallback
             // below.
             if (::chown(usual.c_str(), 12345, 12345) != 0) {
                 // Without the right to give a folder away, another account's folder is one we cannot enter.
                 fs::remove(usual);
                 fs::create_directory(dir / "theirs");
                 fs::create_symlink(dir / "theirs", usual);
             }
         }},
        {"a link",
         [](fs::path const& usual, fs::path const& dir) {
             fs::create_directory(dir / "elsewhere");
             fs::create_symlink(dir / "elsewhere", usual);
         }},
        {"a file", [](fs::path const& usual, fs::path const&) { test::write_file(usual, ""); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ScopedEnv tmp{"TMPDIR", dir.path().string()};
        auto const usual = dir / ("morvane-" + std::to_string(::geteuid()));
        // usual_temp_root gives the name that temp_root tries first.
        EXPECT_EQ(folders::usual_temp_root(), usual);
        c.plant(usual, dir.path());

        auto const root = folders::temp_root();
        // The fresh folder sits beside the usual one, named <usual>.<suffix>, owned by this euid
        // and set to 0700.
        EXPECT_NE(root, usual);
        EXPECT_EQ(root.parent_path(), dir.path());
        EXPECT_TRUE(root.filename().string().starts_with(usual.filename().string() + "."));
        struct stat st {};
        ASSERT_EQ(::lstat(root.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(folders::temp_root(), root) << "the same folder for the whole process";
        EXPECT_TRUE(folders::earlier_temp_roots().empty()) << "this process's own folder is not an earlier one";

        // An earlier process's fresh folder is found; look-alikes are not.
        fs::create_directory(usual.string() + ".Ab3dE9");
        fs::create_directory(usual.string() + ".other");
        fs::create_directory(dir / "morvane-test-Ab3dE9");
        EXPECT_EQ(folders::earlier_temp_roots(), (std::vector<fs::path>{usual.string() + ".Ab3dE9"}));
    }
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
        // The music line before each case shows that only XDG_DOWNLOAD_DIR is read.
        EXPECT_EQ(folders::downloads(), k.expected) << k.name;
    }

    test::write_file(home / "cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/FromCfg\"\n");
    // XDG_CONFIG_HOME moves where user-dirs.dirs is read from, so the copy under ~/.config no
    // longer counts.
    ScopedEnv c2{"XDG_CONFIG_HOME", (home / "cfg").string()};
    EXPECT_EQ(folders::downloads(), home / "FromCfg");
}
