#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "shell/leftovers.h"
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
