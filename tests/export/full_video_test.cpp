// The whole-video save with the real yt-dlp against loopback files: an H.264 download is kept as it is, a VP9 one
// is converted and replaced, a folder whose name holds template fields or "(full video)" still works, only what this
// download wrote is moved into the export folder (never a file that was there, under a cleaned free name), and a
// cancelled save or a full folder leaves nothing unfinished there and says why.
#include "export/full_video.h"

#include <algorithm>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "export/output_template.h"
#include "roads_fixtures.h"
#include "support/fixture_server.h"
#include "support/private_namespaces.h"
#include "support/process_groups.h"

namespace morvane::test::roads {
namespace {

using commands::download::FullVideoResult;
using commands::download::save_whole_video;
using namespace std::chrono_literals;

// A RoadRun named "full" with two helpers: save runs save_whole_video against a folder with the
// fixed export id "full" and the run's own setup, and percents reads back the progress the app
// emitted for one phase.
struct FullRun : RoadRun {
    FullRun() : RoadRun{"full"} {}

    // The cancel test calls save_whole_video itself instead of this helper, because cancelling
    // needs an id that export_control knows, and the fixed "full" id is not registered.
    FullVideoResult save(std::string const& url, fs::path const& folder) {
        return save_whole_video(app, url, place_in(folder, 2), std::string{"full"}, setup());
    }
    // Keeps the globalPercent of each "export-progress" payload whose phase matches, in the order
    // payloads returns them, so the tests can check that the values start at 0 and only rise.
    std::vector<std::int64_t> percents(std::string_view phase) const {
        std::vector<std::int64_t> out;
        for (auto const& p : payloads(*app, "export-progress")) {
            if (p["phase"] == phase) {
                out.push_back(p["globalPercent"].get<std::int64_t>());
            }
        }
        return out;
    }
};

// A whole-file read, so that kept or untouched files can be compared byte for byte.
std::string bytes_of(fs::path const& file) {
    return read_file(file);
}

// A name matches only when " (full video)" is followed directly by a single extension. A yt-dlp
// .part file, a per-format ".f137" file, a ".temp" working file, the converted " (H.264)" name and
// a name with no extension all fail.
TEST(FullVideoNames, OnlyFinishedWholeVideoFilesMatch) {
    using commands::download::is_full_video_name;
    EXPECT_TRUE(is_full_video_name("clip (full video).mp4"));
    EXPECT_TRUE(is_full_video_name("A (full video) talk (full video).webm"));
    EXPECT_FALSE(is_full_video_name("clip (full video).mp4.part"));
    EXPECT_FALSE(is_full_video_name("clip (full video).f137.mp4"));
    EXPECT_FALSE(is_full_video_name("clip (full video).temp.mp4"));
    EXPECT_FALSE(is_full_video_name("clip (full video).f1.mp4.part-Frag3"));
    EXPECT_FALSE(is_full_video_name("clip (full video) (H.264).mp4"));
    EXPECT_FALSE(is_full_video_name("clip (full video)"));
    EXPECT_FALSE(is_full_video_name("clip.mp4"));

    // Each '%' in the folder part is doubled so that yt-dlp's %-style template reads it literally,
    // while the template's own fields stay single. For example, "/x/100% %(id)s" becomes "/x/100%%
    // %%(id)s".
    EXPECT_EQ(commands::download::template_in_folder("/x/100% %(id)s", "%(title)s.%(ext)s"),
              "/x/100%% %%(id)s/%(title)s.%(ext)s");
    EXPECT_EQ(commands::download::template_with_ext("/t%/base_1"), "/t%%/base_1.%(ext)s");
}

// The audio codec becomes "copy", and the "-b:a 192k" pair is dropped because a bitrate means
// nothing when the stream is copied. The video options keep their order.
TEST(FullVideoNames, AudioIsCopiedInTheConversion) {
    EXPECT_EQ(commands::download::audio_copy_args({"-c:v", "libx264", "-c:a", "aac", "-b:a", "192k", "-tag:v", "avc1"}),
              (std::vector<std::string>{"-c:v", "libx264", "-c:a", "copy", "-tag:v", "avc1"}));
    EXPECT_EQ(commands::download::audio_copy_args({"-c:v", "libx264", "-c:a", "aac"}),
              (std::vector<std::string>{"-c:v", "libx264", "-c:a", "copy"}));
}

// An H.264/AAC MP4 is moved under its "(full video)" name with identical bytes and no conversion
// phase. yt-dlp is wrapped so that its argument list can be checked afterwards.
TEST(FullVideo, PlayableDownloadIsKeptAsItIs) {
    FullRun r;
    media::make_h264_aac_mp4(r.site / "clip.mp4");
    FixtureServer server{r.site.path()};
    auto const calls = r.bundle.root() / "yt-dlp.calls";
    // The wrapper records each yt-dlp invocation in the calls file; read_invocations returns one
    // argv per run.
    r.bundle.wrap_tool("yt-dlp", calls);

    ASSERT_TRUE(r.save(server.url("clip.mp4"), r.out.path()).saved);
    EXPECT_EQ(names_in(r.out.path()), std::vector<std::string>{"clip (full video).mp4"});
    EXPECT_TRUE(names_in(r.temp.path()).empty()) << "the download's own folder is gone";
    EXPECT_EQ(bytes_of(r.out / "clip (full video).mp4"), bytes_of(r.site / "clip.mp4"));
    auto const download = r.percents("quality_full_video");
    ASSERT_FALSE(download.empty());
    EXPECT_EQ(download.front(), 0);
    EXPECT_TRUE(std::is_sorted(download.begin(), download.end()));
    EXPECT_TRUE(r.percents("quality_full_convert").empty());

    auto const invocations = read_invocations(calls);
    ASSERT_EQ(invocations.size(), 1U);
    auto const& argv = invocations[0];
    auto const at = [&](std::string const& a) { return std::find(argv.begin(), argv.end(), a); };
    // yt-dlp must use the bundle's ffmpeg and be given --no-mtime. The URL comes last, after "--",
    // which ends option parsing so a URL cannot be read as an option.
    ASSERT_NE(at("--ffmpeg-location"), argv.end());
    EXPECT_EQ(*(at("--ffmpeg-location") + 1), r.bundle.tool("ffmpeg").string());
    EXPECT_NE(at("--no-mtime"), argv.end());
    ASSERT_GE(argv.size(), 2U);
    EXPECT_EQ(argv[argv.size() - 2], "--");
    EXPECT_EQ(argv.back(), server.url("clip.mp4"));
}

// A VP9/Opus WebM is replaced by an H.264 MP4 with the " (H.264)" suffix, and the WebM is gone.
// Its Opus audio survives because the conversion copies the audio stream.
TEST(FullVideo, UnplayableDownloadIsConvertedAndReplaced) {
    FullRun r;
    media::make_vp9_opus_webm(r.site / "clip.webm");
    FixtureServer server{r.site.path()};

    ASSERT_TRUE(r.save(server.url("clip.webm"), r.out.path()).saved);
    EXPECT_EQ(names_in(r.out.path()), std::vector<std::string>{"clip (full video) (H.264).mp4"});
    auto const converted = r.out / "clip (full video) (H.264).mp4";
    EXPECT_EQ(codec_of(converted, "v:0"), "h264");
    EXPECT_EQ(codec_of(converted, "a:0"), "opus") << "the audio is copied";
    EXPECT_NEAR(duration_of(converted), 2.0, 0.2);
    auto const convert = r.percents("quality_full_convert");
    ASSERT_GE(convert.size(), 2U);
    EXPECT_EQ(convert.front(), 0);
    EXPECT_EQ(convert.back(), 100);
    // greater_equal makes adjacent_find stop at the first pair where a value is not below the next
    // one, so reaching the end means the percentages strictly increase.
    EXPECT_TRUE(std::adjacent_find(convert.begin(), convert.end(), std::greater_equal<>{}) == convert.end())
        << "each value is larger than the one before";
}

TEST(FullVideo, FailedConversionKeepsTheDownload) {
    FullRun r;
    media::make_vp9_opus_webm(r.site / "clip.webm");
    FixtureServer server{r.site.path()};
    // The conversion (the only run that maps "0:v:0") fails; every other ffmpeg run is the real one.
    r.bundle.shell_tool("ffmpeg", "case \"$*\" in *0:v:0*) exit 1;; esac\nexec /usr/bin/ffmpeg \"$@\"");

    // A failed conversion still counts as saved: the original WebM keeps its plain "(full video)"
    // name.
    EXPECT_TRUE(r.save(server.url("clip.webm"), r.out.path()).saved);
    EXPECT_EQ(names_in(r.out.path()), std::vector<std::string>{"clip (full video).webm"})
        << "the unconverted video stays and the conversion's working file is gone";
}

// Four containers are made with the real ffmpeg and served behind a page whose <video> points at
// them. Each case runs on its own thread with its own FullRun, folders and server.
TEST(FullVideo, AVideoInAnotherContainerIsSavedAsH264) {
    struct Case {
        char const* file;
        std::vector<std::string> codecs; // ffmpeg's options for its streams
    };
    Case const cases[] = {
        {"talk.avi", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}},
        {"talk.flv", {"-c:v", "flv1", "-c:a", "libmp3lame", "-ar", "44100"}},
        {"talk.3gp", {"-c:v", "h263", "-s", "176x144", "-c:a", "aac", "-ac", "1", "-ar", "8000"}},
        {"talk.ogv", {"-c:v", "libtheora", "-c:a", "libvorbis"}},
    };
    ScopedLoopbackPolicy const allow_fixtures; // what every run's own scope, ending in any order, restores
    std::vector<std::future<void>> runs;
    for (auto const& c : cases) {
        // c refers into cases, which lives until every future has been joined below.
        runs.push_back(std::async(std::launch::async, [&c] {
            SCOPED_TRACE(c.file);
            FullRun r;
            // Two lavfi inputs, a 2-second 160x90 test pattern at 25 fps and a 440 Hz tone. The
            // case's codec options come after them, and the output path goes last, where ffmpeg
            // expects it.
            std::vector<std::string> args{"-f",       "lavfi",  "-i", "testsrc2=size=160x90:rate=25:duration=2",
                                          "-f",       "lavfi",  "-i", "sine=frequency=440:duration=2",
                                          "-pix_fmt", "yuv420p"};
            args.insert(args.end(), c.codecs.begin(), c.codecs.end());
            args.push_back((r.site / c.file).string());
            media::run_ffmpeg(args);
            write_file(r.site / "page.html", std::string{"<html><head><title>Talk</title></head><body><video src=\""} +
                                                 c.file + "\"></video></body></html>");
            FixtureServer server{r.site.path()};

            auto const result = r.save(server.url("page.html"), r.out.path());
            ASSERT_TRUE(result.saved) << result.reason.value_or("") << " " << result.details.value_or("");
            auto const names = names_in(r.out.path());
            ASSERT_EQ(names.size(), 1U);
            EXPECT_TRUE(names[0].ends_with(" (full video) (H.264).mp4")) << names[0];
            auto const saved = r.out / names[0];
            EXPECT_EQ(codec_of(saved, "v:0"), "h264");
            EXPECT_EQ(codec_of(saved, "a:0"), "aac");
            // 25 fps times 2 seconds gives 50 frames.
            EXPECT_NEAR(counted_frames(saved), 50, 1); // FLV's millisecond clock may add one
            EXPECT_TRUE(names_in(r.temp.path()).empty());
        }));
    }
    // get waits for each case, so cases outlives every thread that reads it.
    for (auto& run : runs) {
        run.get();
    }
}

// The folder name holds a yt-dlp field, a literal trailing '%' and the "(full video)" marker.
// Saving into it must neither expand the field nor take an existing file merely because the folder
// part of its path contains the marker.
TEST(FullVideo, FolderNamedWithTemplateFieldsAndTheMarker) {
    FullRun r;
    media::make_h264_aac_mp4(r.site / "clip.mp4");
    FixtureServer server{r.site.path()};
    auto const folder = r.out / "exports %(id)s (full video) 100%";
    fs::create_directories(folder);
    // With the marker in the folder's own name, every entry's path contains it: this newer file must not win.
    media::make_vp9_opus_webm(folder / "notes.webm", 1.0);
    // A day in the future, so a search for the newest file would pick notes.webm if matching
    // looked at the whole path.
    fs::last_write_time(folder / "notes.webm", fs::file_time_type::clock::now() + 24h);

    ASSERT_TRUE(r.save(server.url("clip.mp4"), folder).saved);
    // notes.webm stays untouched and unconverted; the empty convert phase confirms nothing was
    // converted.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"clip (full video).mp4", "notes.webm"}));
    EXPECT_EQ(names_in(r.out.path()), std::vector<std::string>{"exports %(id)s (full video) 100%"});
    EXPECT_TRUE(r.percents("quality_full_convert").empty());
}

// An older export's whole video, already H.264 and dated a day ahead, must not be taken for this
// run's download.
TEST(FullVideo, OlderWholeVideoFileIsNotTaken) {
    FullRun r;
    media::make_vp9_opus_webm(r.site / "clip.webm");
    FixtureServer server{r.site.path()};
    // An earlier export's whole video, H.264, dated later than anything this download writes.
    media::make_h264_aac_mp4(r.out / "Earlier (full video).mp4", 1.0);
    fs::last_write_time(r.out / "Earlier (full video).mp4", fs::file_time_type::clock::now() + 24h);
    auto const earlier = bytes_of(r.out / "Earlier (full video).mp4");

    ASSERT_TRUE(r.save(server.url("clip.webm"), r.out.path()).saved);
    EXPECT_EQ(names_in(r.out.path()),
              (std::vector<std::string>{"Earlier (full video).mp4", "clip (full video) (H.264).mp4"}))
        << "the new VP9 download was found and converted";
    EXPECT_EQ(bytes_of(r.out / "Earlier (full video).mp4"), earlier);
}

// Both cases serve a desktop-entry text as the page's video. The download must be rejected as
// "not_a_video" and removed, while the earlier whole video in the export folder stays untouched.
TEST(FullVideo, ADownloadThatIsNoVideoIsRemovedAndNotSaved) {
    struct Case {
        char const* name;
        char const* link; // what the page's <video> names
    };
    std::string const entry = "[Desktop Entry]\nType=Application\nName=Holiday\nExec=sh -c true\n";
    for (auto const& c :
         {Case{"another extension", "launch.desktop"}, Case{"a video's name, other bytes", "fake.mp4"}}) {
        SCOPED_TRACE(c.name);
        FullRun r;
        write_file(r.site / c.link, entry);
        write_file(r.site / "page.html", std::string{"<html><head><title>Holiday</title></head><body><video src=\""} +
                                             c.link + "\"></video></body></html>");
        media::make_h264_aac_mp4(r.out / "Earlier (full video).mp4", 1.0);
        FixtureServer server{r.site.path()};

        auto const result = r.save(server.url("page.html"), r.out.path());
        EXPECT_FALSE(result.saved);
        EXPECT_EQ(result.reason, "not_a_video");
        EXPECT_EQ(names_in(r.out.path()), std::vector<std::string>{"Earlier (full video).mp4"})
            << "only the earlier video is left, and it does not count as this export's";
        EXPECT_TRUE(names_in(r.temp.path()).empty());
    }
}

// The fixture server has no missing.mp4, so yt-dlp fails, the reason is "yt_dlp_failed", and the
// export folder stays empty.
TEST(FullVideo, FailedDownloadSavesNothing) {
    FullRun r;
    FixtureServer server{r.site.path()};
    auto const result = r.save(server.url("missing.mp4"), r.out.path());
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(result.reason, "yt_dlp_failed");
    EXPECT_TRUE(names_in(r.out.path()).empty());
}

// Each case starts with the user's own VP9 "Concert (full video).webm", dated ahead. An empty RSS
// feed makes yt-dlp succeed while writing no video. A title that names the user's file must
// produce a separate converted file. A title holding U+202E and U+200F ends up with an underscore
// in place of each mark.
TEST(FullVideo, OnlyWhatThisDownloadWroteIsSavedAndTheUsersFileStays) {
    struct Case {
        char const* name;
        char const* address;     // on the site
        char const* saved;       // the name this run's video takes, or nullptr when nothing is saved
        char const* reason = ""; // when nothing is saved
    };
    Case const cases[] = {
        {"an empty feed: yt-dlp ends well and writes nothing", "feed.rss", nullptr, "yt_dlp_output_missing"},
        {"a title that names the user's file", "Concert.webm", "Concert (full video) (H.264).mp4"},
        {"a title with bidirectional marks", "Invoice%E2%80%AEgnp.exe%E2%80%8F.mp4",
         "Invoice_gnp.exe_ (full video).mp4"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FullRun r;
        write_file(r.site / "feed.rss",
                   R"(<?xml version="1.0"?><rss version="2.0"><channel><title>Concert</title></channel></rss>)");
        media::make_vp9_opus_webm(r.site / "Concert.webm");
        media::make_h264_aac_mp4(r.site / "Invoice\u202Egnp.exe\u200F.mp4");
        // The user's own whole video of a concert, VP9 and newer than anything the download writes.
        auto const users = r.out / "Concert (full video).webm";
        media::make_vp9_opus_webm(users, 1.0);
        fs::last_write_time(users, fs::file_time_type::clock::now() + 24h);
        auto const before = bytes_of(users);
        FixtureServer server{r.site.path()};

        auto const result = r.save(server.url(c.address), r.out.path());
        EXPECT_EQ(bytes_of(users), before);
        std::vector<std::string> expected{"Concert (full video).webm"};
        if (c.saved != nullptr) {
            EXPECT_TRUE(result.saved);
            expected.emplace_back(c.saved);
            std::sort(expected.begin(), expected.end());
            // The download is 2 s long and the user's file 1 s, so the duration shows which file
            // was saved.
            EXPECT_NEAR(duration_of(r.out / c.saved), 2.0, 0.2) << "this download's video, not the user's";
            EXPECT_EQ(codec_of(r.out / c.saved, "v:0"), "h264");
        } else {
            EXPECT_FALSE(result.saved);
            EXPECT_EQ(result.reason, c.reason);
        }
        EXPECT_EQ(names_in(r.out.path()), expected);
        EXPECT_TRUE(names_in(r.temp.path()).empty());
    }
}

// The 4-second clip is served through a throttled server, so that a ".part" file is still in a
// temporary subfolder when the cancel arrives.
TEST(FullVideo, ACancelledSaveLeavesNothingBehind) {
    FullRun r;
    media::make_h264_aac_mp4(r.site / "clip.mp4", 4.0, "320x180");
    FixtureServer slow{r.site.path(), {.throttle = 20'000}};
    RegisteredExport const registered{"full-cancel"};
    auto const partial = [&] {
        for (auto const& folder : names_in(r.temp.path())) {
            for (auto const& name : names_in(r.temp / folder)) {
                if (name.ends_with(".part")) {
                    return true;
                }
            }
        }
        return false;
    };

    FullVideoResult result;
    std::thread save{[&] {
        result = save_whole_video(r.app, slow.url("clip.mp4"), place_in(r.out.path(), 1), registered.id(), r.setup());
    }};
    bool const downloading = wait_until(partial, 30s);
    (void)export_control::cancel(registered.id(), std::nullopt);
    save.join();
    // This is checked only after join, because a failing ASSERT returns from the test, and a
    // still-joinable std::thread being destroyed calls std::terminate.
    ASSERT_TRUE(downloading) << "the download never started";

    EXPECT_FALSE(result.saved);
    EXPECT_EQ(result.reason, "cancelled");
    EXPECT_TRUE(names_in(r.out.path()).empty());
    EXPECT_TRUE(names_in(r.temp.path()).empty());
}

// Runs only where private mount and network namespaces are available, and otherwise returns
// without checking anything. A full export folder gives "save_failed", a full temporary folder
// gives "yt_dlp_failed", and both carry the "No space left on device" text in their details.
TEST(FullVideo, AFullFolderSavesNothingAndSaysWhy) {
    if (!inside_private_namespaces({.mounts = true, .network = true})) {
        return;
    }
    struct Case {
        char const* name;
        bool export_folder; // else the temporary folder is full
        char const* reason;
    };
    for (auto const& c :
         {Case{"export folder", true, "save_failed"}, Case{"temporary folder", false, "yt_dlp_failed"}}) {
        SCOPED_TRACE(c.name);
        FullRun r;
        media::make_h264_aac_mp4(r.site / "clip.mp4");
        FixtureServer server{r.site.path()};
        FullVideoResult result;
        std::vector<std::string> left;
        {
            exports::FullFolder const full{c.export_folder ? r.out.path() : r.temp.path()};
            result = r.save(server.url("clip.mp4"), r.out.path());
            // Listed inside the block while full still exists, because that is when the
            // export-folder case expects the "filler" entry and nothing else.
            left = names_in(r.out.path());
        }
        EXPECT_FALSE(result.saved);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_NE(result.details.value_or("").find("No space left on device"), std::string::npos)
            << result.details.value_or("");
        EXPECT_EQ(left, c.export_folder ? std::vector<std::string>{"filler"} : std::vector<std::string>{})
            << "no partial or hidden file";
        EXPECT_TRUE(names_in(r.temp.path()).empty());
    }
}

} // namespace
} // namespace morvane::test::roads
