#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/folders.h"
#include "shell/leftovers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

std::set<std::string> tree(fs::path const& root) {
    std::set<std::string> names;
    for (auto const& entry : fs::recursive_directory_iterator{root}) {
        names.insert(fs::relative(entry.path(), root).string());
    }
    return names;
}

} // namespace

// What a killed run leaves: export temporaries (files and the quality road's folder), preview locks, partial
// copies, the downloader's pieces and the byte-range cache. Finished previews and the files of the running
// program stay.
TEST(Leftovers, AnEarlierRunsUnfinishedWorkGoesAndFinishedPreviewsStay) {
    test::TempDir root;
    for (auto const* name :
         {"morvane_exact_1700000000000_0.mp4", "morvane_export_1700000000000_1.mp4", "morvane_wm_tmp_17_0.f18.mp4.part",
          "morvane_quality_1700000000000/video.mp4", "morvane_quality_full_1700000000000.mp4",
          "velomarin_preview_cache/yt_preview_1f2e_lq.mp4", "velomarin_preview_cache/yt_preview_1f2e_360.lock",
          "velomarin_preview_cache/yt_preview_1f2e_360.mp4.part", "velomarin_preview_cache/yt_preview_1f2e_hq.f137.mp4",
          "velomarin_preview_cache/local_preview_head_9a.mp4",
          "velomarin_preview_cache/local_preview_hq_9a.partial.mp4", "velomarin_preview_cache/stream/5/data",
          "velomarin_proof.txt", "morvane-tray-icon.png", "instance/lock"}) {
        test::write_file(root / name, "x");
    }

    shell::clear_earlier_runs(root.path());

    EXPECT_EQ(tree(root.path()),
              (std::set<std::string>{"velomarin_preview_cache", "velomarin_preview_cache/yt_preview_1f2e_lq.mp4",
                                     "velomarin_preview_cache/local_preview_head_9a.mp4", "velomarin_proof.txt",
                                     "morvane-tray-icon.png", "instance", "instance/lock"}));
}

// With the usual name held by someone else, the start says so in the log, works in a fresh folder, and
// removes the fresh folders of earlier runs with all they hold.
TEST(Leftovers, TheStartFindsTheFreshFoldersOfEarlierRuns) {
    test::TempDir tmp;
    test::TempDir home;
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    test::ScopedEnv home_env{"HOME", home.path().string()};
    fs::create_directories(home / "Library/Logs/Velomarin");
    auto const usual = folders::usual_temp_root();
    test::write_file(usual, "someone else's");
    auto const earlier = fs::path{usual.string() + ".k3Jq9Z"};
    test::write_file(earlier / "morvane_exact_1_0.mp4", "x");

    shell::clear_at_start();

    EXPECT_FALSE(fs::exists(earlier));
    auto const root = folders::temp_root();
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_NE(test::read_file(home / "Library/Logs/Velomarin/velomarin.log")
                  .find("[START] the temporary folder " + usual.string() + " is not ours; using " + root.string()),
              std::string::npos);
}
