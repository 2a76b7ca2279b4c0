#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "toolchain/log.h"

namespace fs = std::filesystem;
using namespace morvane;
using test::read_file;
using test::TempDir;

namespace {

fs::path log_in(fs::path const& root) {
    return root / "Library/Logs/Velomarin/velomarin.log";
}

void make_log_folder(fs::path const& root) {
    fs::create_directories(log_in(root).parent_path());
}

} // namespace

TEST(LogWriter, ConcurrentLinesStayWhole) {
    TempDir home;
    make_log_folder(home.path());
    constexpr int threads = 8;
    constexpr int per_thread = 1000;
    std::string const padding(200, 'x');
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                log_writers::download_log_to_file(home.path(), "[EXPORT] t" + std::to_string(t) + " n" +
                                                                   std::to_string(i) + " " + padding);
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    std::string const text = read_file(log_in(home.path()));
    std::set<std::string> seen;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto const end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(pos, end - pos);
        ASSERT_TRUE(line.starts_with("[EXPORT] t") && line.ends_with(" " + padding)) << line;
        seen.insert(line.substr(0, line.size() - padding.size()));
        pos = end + 1;
    }
    EXPECT_EQ(seen.size(), std::size_t{threads * per_thread});
}

TEST(LogWriter, AppendsOneLineFeedPerMessage) {
    TempDir home;
    make_log_folder(home.path());
    test::write_file(log_in(home.path()), "old\n");
    log_writers::download_log_to_file(home.path(), "[FAST] a\n");
    log_writers::download_log_to_file(home.path(), "b");
    log_writers::download_log_to_file(home.path(), "");
    EXPECT_EQ(read_file(log_in(home.path())), "old\n[FAST] a\n\nb\n\n");
}

TEST(LogWriter, MissingFolderWritesNothing) {
    TempDir home;
    EXPECT_NO_THROW(log_writers::download_log_to_file(home.path(), "x"));
    EXPECT_NO_THROW(log_writers::append_file_log(home.path(), home.path(), "x"));
    EXPECT_NO_THROW(log_writers::resolve_log_to_file(home.path(), home.path(), "x"));
    EXPECT_TRUE(fs::is_empty(home.path()));
}

// The log names every page, folder and file the user opened: whichever writer makes it, others cannot read it,
// whatever the umask; the resolver's fallback folder is the owner's too.
TEST(LogWriter, TheLogAndTheFolderAWriterMakesAreTheOwnersAlone) {
    TempDir home;
    TempDir tmp;
    make_log_folder(home.path());
    mode_t const old = ::umask(0);
    log_writers::download_log_to_file(home.path(), "one");
    fs::remove(log_in(home.path()));
    log_writers::append_file_log(home.path(), tmp.path(), "two");
    fs::remove(log_in(home.path()));
    log_writers::resolve_log_to_file(home.path(), tmp.path(), "three");
    EXPECT_EQ(read_file(log_in(home.path())), "three\n");
    auto const owner = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(fs::status(log_in(home.path())).permissions() & fs::perms::all, owner);
    log_writers::resolve_log_to_file(std::nullopt, tmp.path(), "four");
    make_log_folder(tmp.path());
    fs::permissions(log_in(tmp.path()).parent_path(), fs::perms::owner_all);
    log_writers::append_file_log(std::nullopt, tmp.path(), "five");
    ::umask(old);
    EXPECT_EQ(fs::status(tmp / "Velomarin").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(tmp / "Velomarin/velomarin.log").permissions() & fs::perms::all, owner);
    EXPECT_EQ(fs::status(log_in(tmp.path())).permissions() & fs::perms::all, owner);
}

TEST(LogWriter, AllThreeWritersShareTheHomeLog) {
    TempDir home;
    TempDir tmp;
    make_log_folder(home.path());
    log_writers::download_log_to_file(home.path(), "[EXPORT] 1");
    log_writers::append_file_log(home.path(), tmp.path(), "[SUPPORT] 2");
    log_writers::resolve_log_to_file(home.path(), tmp.path(), "[RESOLVE] 3");
    EXPECT_EQ(read_file(log_in(home.path())), "[EXPORT] 1\n[SUPPORT] 2\n[RESOLVE] 3\n");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(LogWriter, WithoutHome) {
    TempDir tmp;
    log_writers::download_log_to_file(std::nullopt, "[EXPORT] dropped");
    EXPECT_TRUE(fs::is_empty(tmp.path()));

    // The shell's writer uses the same layout below the fallback root and creates no folder.
    log_writers::append_file_log(std::nullopt, tmp.path(), "[SUPPORT] lost");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    make_log_folder(tmp.path());
    log_writers::append_file_log(std::nullopt, tmp.path(), "[SUPPORT] kept");
    EXPECT_EQ(read_file(log_in(tmp.path())), "[SUPPORT] kept\n");

    // The resolver's writer makes its own folder.
    log_writers::resolve_log_to_file(std::nullopt, tmp.path(), "[RESOLVE] r");
    EXPECT_EQ(read_file(tmp / "Velomarin/velomarin.log"), "[RESOLVE] r\n");
}

TEST(LogWriter, FallbacksRefuseAPlantedLink) {
    TempDir tmp;
    TempDir victim;
    fs::path const target = victim / "target";
    test::write_file(target, "keep");
    make_log_folder(tmp.path());
    fs::create_symlink(target, log_in(tmp.path()));
    fs::create_directories(tmp / "Velomarin");
    fs::create_symlink(target, tmp / "Velomarin/velomarin.log");

    log_writers::append_file_log(std::nullopt, tmp.path(), "[SUPPORT] x");
    log_writers::resolve_log_to_file(std::nullopt, tmp.path(), "[RESOLVE] x");
    EXPECT_EQ(read_file(target), "keep");

    // A linked folder on the way is refused too.
    TempDir tmp2;
    fs::create_directories(victim / "Logs/Velomarin");
    fs::create_directory(tmp2 / "Library");
    fs::create_directory_symlink(victim / "Logs", tmp2 / "Library/Logs");
    fs::create_directory_symlink(victim.path(), tmp2 / "Velomarin");
    log_writers::append_file_log(std::nullopt, tmp2.path(), "[SUPPORT] x");
    log_writers::resolve_log_to_file(std::nullopt, tmp2.path(), "[RESOLVE] x");
    EXPECT_FALSE(fs::exists(victim / "Logs/Velomarin/velomarin.log"));
    EXPECT_FALSE(fs::exists(victim / "velomarin.log"));
}

TEST(LogWriter, PublicWritersFollowHome) {
    TempDir home;
    make_log_folder(home.path());
    test::ScopedEnv env{"HOME", home.path().string()};
    EXPECT_EQ(log_folder(), home / "Library/Logs/Velomarin");
    commands::download::log_to_file("[EXPORT] a");
    append_file_log("[SUPPORT] b");
    commands::resolve::log_to_file("[RESOLVE] c");
    EXPECT_EQ(read_file(log_in(home.path())), "[EXPORT] a\n[SUPPORT] b\n[RESOLVE] c\n");
}
