/*
 * Runs ffprobe quietly through proc and returns its standard output. duration_of asks for the bare
 * format duration and returns -1.0 when the trimmed text does not parse as a number.
 */
#include "support/media_probe.h"

#include "toolchain/process.h"
#include "toolchain/strings_util.h"

namespace morvane::test::media {

std::string ffprobe(std::vector<std::string> const& args) {
    auto cmd = proc::command("/usr/bin/ffprobe");
    cmd.add_args({"-v", "error"});
    cmd.add_args(args);
    return proc::run(std::move(cmd)).out;
}

double duration_of(std::filesystem::path const& file) {
    auto const text = ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
    return strings::parse_f64(strings::trim(text)).value_or(-1.0);
}

} // namespace morvane::test::media
