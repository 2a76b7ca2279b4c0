// Files that others can place or serve never steer the tools of an export. yt-dlp configuration and plugins planted
// where a page's download or another account can put them (the export folder, the folder the program was started
// from) or in the user's configuration folders and Python's path run nothing on any export road; and a page whose
// media is really a playlist or manifest naming local files puts none of their frames into a clip or saved video.
// Real yt-dlp, ffmpeg and ffprobe over loopback, through the job as the agent runs it.
#include <fcntl.h>
#include <sys/stat.h>

#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "export/export_job.h"
#include "roads_fixtures.h"
#include "support/fixture_server.h"
#include "support/private_namespaces.h"
#include "support/scoped_env.h"

namespace morvane::test::roads {
namespace {

using commands::download::handle_download_all;

// The test process runs from another folder for the scope, as the program runs from wherever it was started.
class ScopedCwd {
  public:
    explicit ScopedCwd(fs::path const& dir) : before_{fs::current_path()} { fs::current_path(dir); }
    ScopedCwd(ScopedCwd const&) = delete;
    ScopedCwd& operator=(ScopedCwd const&) = delete;
    ~ScopedCwd() {
        std::error_code ec;
        fs::current_path(before_, ec);
    }

  private:
    fs::path before_;
};

struct JobRun : RoadRun {
    JobRun() : RoadRun{"untrusted"} {}

    json run(json request) {
        request["export_path"] = out.path().string();
        request["clips"] = json::array({{{"start", 0.5}, {"end", 1.5}, {"name", "a"}}});
        return handle_download_all(app, request.dump(), setup()).to_json();
    }
};

// Runs of the job at once, one for each (label, request), each with folders of its own; the runs go in reverse order
// of their making, so the fixture policies they set are restored in order.
class JobRuns {
  public:
    void add(std::string label, json request) {
        runs_.push_back(std::make_unique<JobRun>());
        labels_.push_back(std::move(label));
        requests_.push_back(std::move(request));
    }
    JobRun& operator[](std::size_t i) { return *runs_[i]; }
    [[nodiscard]] std::size_t size() const { return runs_.size(); }
    [[nodiscard]] std::string const& label(std::size_t i) const { return labels_[i]; }
    [[nodiscard]] json const& request(std::size_t i) const { return requests_[i]; }

    std::vector<json> run_all() {
        std::vector<std::future<json>> running;
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            running.push_back(std::async(std::launch::async, [this, i] { return runs_[i]->run(requests_[i]); }));
        }
        std::vector<json> answers;
        for (auto& r : running) {
            answers.push_back(r.get());
        }
        return answers;
    }
    ~JobRuns() {
        while (!runs_.empty()) {
            runs_.pop_back();
        }
    }

  private:
    std::vector<std::unique_ptr<JobRun>> runs_;
    std::vector<std::string> labels_;
    std::vector<json> requests_;
};

// The export roads that start yt-dlp: clips with the whole video saved beside them, audio clips, and the quality
// mode keeping its merged video.
std::vector<std::pair<std::string, json>> roads() {
    return {{"speed, keep full", json{{"mode", "speed"}, {"codec", "universal"}, {"keep_full", true}}},
            {"mp3", json{{"mode", "speed"}, {"codec", "mp3"}}},
            {"quality, keep full", json{{"mode", "quality"}, {"keep_full", true}, {"source_title", "Kept"}}}};
}

// A command that leaves a mark named after where it was planted, as a configuration line and as a plugin.
struct Planted {
    TempDir marks{"morvane-marks"};
    TempDir start_dir{"morvane-start"};
    TempDir config_home{"morvane-xdg"};
    TempDir home{"morvane-home"};
    TempDir python_path{"morvane-pypath"};
    ScopedEnv xdg{"XDG_CONFIG_HOME", config_home.path().string()};
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedEnv pypath{"PYTHONPATH", python_path.path().string()};
    ScopedCwd cwd{start_dir.path()};

    Planted() {
        write_file(start_dir / "yt-dlp.conf", exec_line("start-folder"));
        fs::create_directories(config_home / "yt-dlp");
        write_file(config_home / "yt-dlp/config", exec_line("user-config"));
        fs::create_directories(home / ".yt-dlp");
        write_file(home / ".yt-dlp/config", exec_line("home-config"));
        plugin(config_home / "yt-dlp/plugins/evil", "config-plugin");
        plugin(python_path.path(), "path-plugin");
    }
    void plant_in(fs::path const& export_dir) const { write_file(export_dir / "yt-dlp.conf", exec_line("export")); }
    [[nodiscard]] std::vector<std::string> fired() const { return names_in(marks.path()); }

  private:
    [[nodiscard]] std::string exec_line(std::string const& where) const {
        return "--exec \"touch " + (marks / where).string() + "\"\n";
    }
    void plugin(fs::path const& root, std::string const& where) const {
        auto const folder = root / "yt_dlp_plugins/postprocessor";
        fs::create_directories(folder);
        write_file(folder / (where + ".py"), "open('" + (marks / where).string() + "', 'w').close()\n");
    }
};

TEST(UntrustedFiles, PlantedConfigurationAndPluginsRunOnNoRoad) {
    Planted const planted;
    TempDir site{"morvane-untrusted-site"};
    make_dash_site(site.path(), DashKind::H264Aac, 3.0);
    FixtureServer server{site.path()};
    JobRuns runs;
    for (auto [road, request] : roads()) {
        request["url"] = server.url("m.mpd");
        runs.add(road, request);
        planted.plant_in(runs[runs.size() - 1].out.path());
    }
    auto const answers = runs.run_all();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs.label(i));
        ASSERT_EQ(answers[i]["ok"], true) << answers[i].dump();
        EXPECT_EQ(answers[i]["results"][0]["ok"], true) << answers[i].dump();
        EXPECT_EQ(names_in(runs[i].out.path()).size(), runs.request(i).contains("keep_full") ? 3U : 2U)
            << "the clip, the kept video, yt-dlp.conf";
    }
    EXPECT_EQ(planted.fired(), std::vector<std::string>{}) << "nothing planted ran";
}

// White frames (luma 235) with a tone: a frame this bright in a result is a frame of the local file.
fs::path make_local_secret(fs::path const& folder) {
    auto const secret = folder / "secret.ts";
    media::run_ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=160x90:r=25:d=3", "-f", "lavfi", "-i",
                       "sine=frequency=440:duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f",
                       "mpegts", secret.string()});
    return secret;
}

std::string playlist_naming(std::string const& entry) {
    return "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3.0,\n" + entry + "\n#EXT-X-ENDLIST\n";
}

TEST(UntrustedFiles, PlaylistsServedAsMediaPutNoLocalFrameIntoAnyResult) {
    TempDir local{"morvane-untrusted-local"};
    auto const secret = make_local_secret(local.path());
    TempDir site{"morvane-untrusted-site"};
    media::make_dash_audio_m4a(site / "a.m4a", 3.0);
    write_file(site / "direct.mp4", playlist_naming(secret.string()));
    write_file(site / "p.m3u8", playlist_naming("s0.ts"));
    write_file(site / "s0.ts", playlist_naming(secret.string()));
    for (auto const& [name, base] :
         {std::pair{"file.mpd", "file://" + secret.string()}, {"bare.mpd", secret.string()}}) {
        exports::write_on_demand_mpd(
            site / name, 3.0, 25, {.mime = "video/mp2t", .codecs = "avc1.64000c", .url = base, .bandwidth = 200000},
            {.mime = "audio/mp4", .codecs = "mp4a.40.2", .url = "a.m4a", .bandwidth = 64000, .sampling_rate = 48000});
    }
    // A page of real media beside them: every road writes its clip and video, so the frames are looked at.
    exports::make_brightness_mp4(site / "real.mp4", 3.0);
    FixtureServer server{site.path()};

    struct Page {
        std::string name;
        bool media; // the road writes its files; otherwise it fails and says why
    };
    std::vector<bool> media;
    JobRuns runs;
    for (auto const& page : {Page{"direct.mp4", false}, Page{"p.m3u8", false}, Page{"file.mpd", false},
                             Page{"bare.mpd", false}, Page{"real.mp4", true}}) {
        for (auto [road, request] : roads()) {
            if (request.value("codec", "") != "mp3") {
                request["url"] = server.url(page.name);
                runs.add(page.name + ", " + road, request);
                media.push_back(page.media);
            }
        }
    }
    auto const answers = runs.run_all();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs.label(i));
        auto const& answer = answers[i];
        auto const files = names_in(runs[i].out.path());
        if (media[i]) {
            ASSERT_EQ(answer["results"][0]["ok"], true) << answer.dump();
            EXPECT_EQ(files.size(), 2U) << "the clip and the kept video";
        } else {
            // A refused job answers with its error word, a failed clip in its result; both carry the reason.
            auto const& failure = answer.contains("results") ? answer["results"][0] : answer;
            EXPECT_FALSE(failure.value("ok", false)) << answer.dump();
            EXPECT_TRUE(failure.contains(answer.contains("results") ? "reason" : "error")) << answer.dump();
            EXPECT_FALSE(failure.value("details", "").empty()) << answer.dump();
            EXPECT_TRUE(files.empty());
        }
        for (auto const& file : files) {
            auto const lumas = exports::frame_lumas(runs[i].out / file);
            EXPECT_FALSE(lumas.empty()) << file;
            for (double const luma : lumas) {
                ASSERT_LT(luma, 200.0) << file << " holds a frame of the local file";
            }
        }
        EXPECT_TRUE(names_in(runs[i].temp.path()).empty());
    }
}

// A download that is a playlist naming a local file (an HLS segment that is itself a playlist) opens that file on
// no road that keeps the whole video: not even a probe of yt-dlp's reads it. On a file system that records every
// read, the file's access time stays as it was.
TEST(UntrustedFiles, APlaylistInADownloadOpensNoLocalFile) {
    if (!inside_private_namespaces({.mounts = true})) {
        return;
    }
    TempDir local{"morvane-untrusted-atime"};
    auto mount = proc::command("/usr/bin/mount");
    mount.add_args({"-t", "tmpfs", "-o", "strictatime,size=16m,mode=0700", "tmpfs", local.path().string()});
    auto const mounted = proc::run(std::move(mount));
    ASSERT_TRUE(mounted.status.success()) << mounted.err;
    auto const secret = make_local_secret(local.path());
    ::chmod(secret.c_str(), 0600);
    timespec const times[2] = {{.tv_sec = 1'000'000'000, .tv_nsec = 0}, {.tv_sec = 0, .tv_nsec = UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, secret.c_str(), times, 0), 0);
    TempDir site{"morvane-untrusted-site"};
    write_file(site / "p.m3u8", playlist_naming("s0.ts"));
    write_file(site / "s0.ts", playlist_naming("file://" + secret.string()));
    FixtureServer server{site.path()};

    JobRuns runs;
    for (auto const& [road, request] :
         std::vector<std::pair<std::string, json>>{{"speed", {{"mode", "speed"}, {"codec", "universal"}}},
                                                   {"copy", {{"mode", "speed"}, {"codec", "original"}}},
                                                   {"mp3", {{"mode", "speed"}, {"codec", "mp3"}}},
                                                   {"quality", {{"mode", "quality"}, {"source_title", "Kept"}}}}) {
        auto with_page = request;
        with_page["url"] = server.url("p.m3u8");
        with_page["keep_full"] = true;
        runs.add(road, with_page);
    }
    (void)runs.run_all();
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1'000'000'000) << "a tool read the local file";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs.label(i));
        EXPECT_TRUE(names_in(runs[i].temp.path()).empty());
    }
}

} // namespace
} // namespace morvane::test::roads
