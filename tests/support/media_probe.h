// Questions for Debian's ffprobe about a media file, for tests that measure what a tool or the program wrote.
//
//   auto text = morvane::test::media::ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0", file});
//   EXPECT_NEAR(morvane::test::media::duration_of(clip), 2.0, 0.1);
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvane::test::media {

// Standard output of /usr/bin/ffprobe run with "-v error" and these arguments ("" when it prints nothing).
[[nodiscard]] std::string ffprobe(std::vector<std::string> const& args);

// The container's duration in seconds; -1 when ffprobe gives none.
[[nodiscard]] double duration_of(std::filesystem::path const& file);

} // namespace morvane::test::media
