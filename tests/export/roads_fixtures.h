// Helpers of the tests of the local, quality and whole-video roads: DASH sites (H.264/AAC or VP9/Opus) for
// yt-dlp's generic extractor, the folders and export setup of one road's run, and a registered export identifier.
// The brightness sources and the ffprobe questions are those of export_fixtures.h.
#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export/clip_files.h"
#include "export/export_setup.h"
#include "export/job_place.h"
#include "export_fixtures.h"
#include "support/loopback_policy.h"
#include "support/media_fixtures.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"
#include "toolchain/export_control.h"

namespace morvane::test::roads {

namespace fs = std::filesystem;
using nlohmann::json;

using exports::codec_of;
using exports::counted_frames;
using exports::frame_lumas;
using exports::make_brightness_source;
using media::duration_of;

enum class DashKind { H264Aac, Vp9Opus };

// folder/m.mpd with a video and an audio rendition (files beside it). audio_url replaces the audio rendition's
// address (to serve it from another server); the audio file is still written to folder.
inline void make_dash_site(fs::path const& folder, DashKind kind, double seconds = 4.0,
                           std::string const& audio_url = "") {
    bool const h264 = kind == DashKind::H264Aac;
    std::string const vfile = h264 ? "v.mp4" : "v.webm";
    std::string const afile = h264 ? "a.m4a" : "a.webm";
    auto const d = std::to_string(seconds);
    if (h264) {
        media::make_dash_video_mp4(folder / vfile, seconds);
        media::make_dash_audio_m4a(folder / afile, seconds);
    } else {
        media::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=" + d, "-c:v", "libvpx-vp9",
                           "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k", "-an",
                           (folder / vfile).string()});
        media::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + d, "-c:a", "libopus", "-b:a", "48k",
                           "-vn", (folder / afile).string()});
    }
    exports::write_on_demand_mpd(folder / "m.mpd", seconds, 25,
                                 {.mime = h264 ? "video/mp4" : "video/webm",
                                  .codecs = h264 ? "avc1.64000c" : "vp9",
                                  .url = vfile,
                                  .bandwidth = 200000},
                                 {.mime = h264 ? "audio/mp4" : "audio/webm",
                                  .codecs = h264 ? "mp4a.40.2" : "opus",
                                  .url = audio_url.empty() ? afile : audio_url,
                                  .bandwidth = 64000,
                                  .sampling_rate = 48000});
}

// One run of a road: loopback fixtures allowed, a bundle, private temporary, export and site folders named after the
// road, and the recorded events. setup() is the export setup over them: a retry "second" of 20 ms, a network time-out
// of 5 s.
struct RoadRun {
    explicit RoadRun(std::string const& road)
        : temp{"morvane-" + road + "-tmp"}, out{"morvane-" + road + "-out"}, site{"morvane-" + road + "-site"} {}

    ScopedLoopbackPolicy allow_fixtures;
    TestBundle bundle;
    TempDir temp;
    TempDir out;
    TempDir site;
    std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();

    [[nodiscard]] commands::download::ExportSetup setup() const {
        return exports::test_setup(bundle, temp.path(), out.path(), std::chrono::seconds{5});
    }
};

inline commands::download::JobPlace place_in(fs::path const& export_dir, std::uint64_t clip_count) {
    return commands::download::JobPlace{.export_dir = export_dir,
                                        .export_dir_text = commands::download::path_text(export_dir),
                                        .clip_count = clip_count,
                                        .stamp = commands::download::next_job_stamp()};
}

// An export identifier registered in the process-wide registry for the scope, as the route does.
class RegisteredExport {
  public:
    explicit RegisteredExport(std::string id) : id_{std::move(id)}, generation_{export_control::begin(id_)} {}
    RegisteredExport(RegisteredExport const&) = delete;
    RegisteredExport& operator=(RegisteredExport const&) = delete;
    ~RegisteredExport() { export_control::end(id_, generation_); }
    [[nodiscard]] std::string const& id() const noexcept { return id_; }

  private:
    std::string id_;
    export_control::Generation generation_;
};

// Payloads of the events with this name, parsed.
inline std::vector<json> payloads(RecordingAppHandle const& app, std::string_view name) {
    std::vector<json> out;
    for (auto const& e : app.events_named(name)) {
        out.push_back(e.json());
    }
    return out;
}

} // namespace morvane::test::roads
