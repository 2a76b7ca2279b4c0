// The export's pure parts: request reading, selectors, names, temporary files, job stamps, stream reading, input
// options, preview alignment and the clip scheduler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>

#include "export/clip_files.h"
#include "export/exact_cut.h"
#include "export/export_events.h"
#include "export/export_job.h"
#include "export/export_request.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "toolchain/fatal_error.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace commands::download;
using nlohmann::json;

TEST(ExportRequestReading, RefusalsAndDefaults) {
    // An empty object, an array, an empty clip list, clips given as an object, and a bare number
    // all give no_clips rather than bad_request.
    for (auto const* body : {"{}", "[]", R"({"clips":[]})", R"({"clips":{"a":1}})", "5"}) {
        auto const r = read_export_request(body);
        ASSERT_TRUE(std::holds_alternative<JobAnswer>(r)) << body;
        EXPECT_EQ(std::get<JobAnswer>(r).to_json().dump(), R"({"error":"no_clips"})") << body;
    }
    // The reader's message may hold quotes and control characters: the answer stays one valid JSON object.
    auto const bad = read_export_request("{\"a\":\"\x01\"}");
    ASSERT_TRUE(std::holds_alternative<JobAnswer>(bad));
    auto const answer = json::parse(std::get<JobAnswer>(bad).to_json().dump());
    EXPECT_EQ(answer["error"], "bad_request");
    EXPECT_TRUE(answer["details"].is_string());

    // Fields of the wrong kind or blank fall back rather than refuse: a blank id, keep_full as a
    // string, a blank local_path and a numeric export_path are all dropped, 1080.0 is not taken as
    // a height, and codec defaults to universal; url and mode keep their spaces and case, while
    // source_title is trimmed.
    auto const r = read_export_request(
        R"({"clips":[{}],"client_export_id":"  ","url":" x ","mode":"Speed","fast_max_height":1080.0,
            "keep_full":"yes","local_path":" ","export_path":5,"source_title":" T "})");
    ASSERT_TRUE(std::holds_alternative<ExportRequest>(r));
    auto const& req = std::get<ExportRequest>(r);
    EXPECT_FALSE(req.client_export_id);
    EXPECT_EQ(req.url, " x ");
    EXPECT_EQ(req.mode, "Speed");
    EXPECT_EQ(req.codec, "universal");
    EXPECT_FALSE(req.fast_max_height);
    EXPECT_FALSE(req.keep_full);
    EXPECT_FALSE(req.local_path);
    EXPECT_FALSE(req.export_path);
    EXPECT_EQ(req.source_title, "T");

    // A clip element need not be an object to count, and an integer height is kept.
    auto const h = std::get<ExportRequest>(read_export_request(R"({"clips":[1],"fast_max_height":720})"));
    EXPECT_EQ(h.fast_max_height, 720);
}

TEST(ExportRequestReading, ClipElements) {
    auto v = read_clip(json{{"start", 1}, {"end", 2.5}, {"name", "a"}});
    EXPECT_EQ(v.start, 1.0);
    EXPECT_EQ(v.end, 2.5);
    EXPECT_EQ(v.name, "a");
    // An end that is not a number takes the start's value (3.0), not 0; a name that is not a
    // string becomes "clip".
    v = read_clip(json{{"start", 3.0}, {"end", "x"}, {"name", 7}});
    EXPECT_EQ(v.end, 3.0);
    EXPECT_EQ(v.name, "clip");
    // A clip that is not an object reads as 0 to 0, an empty range.
    v = read_clip(json::array());
    EXPECT_EQ(v.start, 0.0);
    EXPECT_EQ(v.end, 0.0);
    // Bounds no JSON text carries but a JSON value can: no range at all. Negative starts begin at the start.
    v = read_clip(json{{"start", 1.0}, {"end", std::numeric_limits<double>::infinity()}});
    EXPECT_FALSE(v.end > v.start);
    v = read_clip(json{{"start", std::numeric_limits<double>::quiet_NaN()}, {"end", 2.0}});
    EXPECT_FALSE(v.end > v.start);
    v = read_clip(json{{"start", -5.0}, {"end", 2.0}});
    EXPECT_EQ(v.start, 0.0);
}

TEST(DownloadProgress, ClipCallbackSendsOnlyGrowingValues) {
    auto app = std::make_shared<test::RecordingAppHandle>();
    // Starting at −1 puts the first percent of 0 or more above it.
    RisingPercent last{-1};
    // Each value is scaled by 0.9: 50 gives 45 and is sent; the repeat of 50 and 49 (44.1, which
    // rounds to 44) are not above 45, so only 51 sends again.
    auto const audio = clip_download_progress(app, ClipRef{"exp-1", 2}, 5, 0.9F, last);
    audio(50.0F);
    audio(50.0F);
    audio(49.0F);
    audio(51.0F); // 45.9 rounds to 46
    ASSERT_EQ(app->events_named("export-progress").size(), 2U);
    EXPECT_EQ(app->events()[0].payload,
              R"({"client_export_id":"exp-1","clipIndex":2,"clipPercent":45,"phase":"clip","totalClips":5})");
    EXPECT_EQ(app->events()[1].json()["clipPercent"], 46);
    EXPECT_EQ(last.last(), 46);

    RisingPercent anonymous_last{-1};
    clip_download_progress(app, ClipRef{std::nullopt, 0}, 1, 0.5F, anonymous_last)(1.0F); // 0.5 rounds away from zero
    EXPECT_EQ(app->events().back().payload,
              R"({"client_export_id":null,"clipIndex":0,"clipPercent":1,"phase":"clip","totalClips":1})");

    RisingPercent video_last{10};
    // Here the percent is 10 + 0.25 · value, and video_last starts at 10.
    auto const video =
        global_download_progress(app, std::string{"e"}, 3, "quality_download_video", 0.25F, 10.0F, video_last);
    video(0.0F); // 10 is not above the starting value
    video(2.0F); // 10.5 -> 11
    EXPECT_EQ(app->events().back().payload,
              R"({"client_export_id":"e","globalPercent":11,"phase":"quality_download_video","totalClips":3})");
    // Two events from the clip callback, one from the anonymous one and one from the video
    // callback.
    EXPECT_EQ(app->events().size(), 4U);
}

TEST(ExportRequestReading, AudioChoiceAndSelectors) {
    // Only these exact lowercase names are known; "MP3" gives no choice.
    EXPECT_EQ(audio_choice("mp3")->args, (std::vector<std::string>{"-c:a", "libmp3lame", "-b:a", "320k"}));
    EXPECT_EQ(audio_choice("wav")->args, (std::vector<std::string>{"-c:a", "pcm_s24le", "-ar", "48000"}));
    EXPECT_FALSE(audio_choice("MP3"));

    // Outside TikTok the height cap goes into the main selector and no TikTok selector is made;
    // hevc without a cap gets the plain best video plus best audio.
    auto s = speed_selectors("https://a.example/v", "universal", 720);
    EXPECT_EQ(s.main, "bv*[height<=720] + ba/best");
    EXPECT_EQ(s.tiktok, "");
    EXPECT_EQ(speed_selectors("https://a.example/v", "hevc", std::nullopt).main, "bv*+ba/best");
    // On a TikTok page, both selectors avoid the format whose id is "download".
    s = speed_selectors("https://www.tiktok.com/@u/video/1", "universal", 1080);
    EXPECT_EQ(s.main, "b[height<=1080][format_id!=download]/b[format_id!=download]/b");
    EXPECT_EQ(s.tiktok, "bv*[height<=1080]+ba*[vcodec!=none][acodec!=none][format_id!=download]/"
                        "b[height<=1080][format_id!=download]/b");
    s = speed_selectors("https://www.tiktok.com/@u/video/1", "original", std::nullopt);
    // "original" prefers mp4 video in avc1 with m4a audio, then loosens step by step down to any
    // best.
    EXPECT_EQ(s.main, "bv*[ext=mp4][vcodec^=avc1]+ba[ext=m4a]/b[ext=mp4][vcodec^=?avc1]/bv*[ext=mp4]+ba[ext=m4a]/"
                      "bv*[ext=mp4]+ba/best[ext=mp4]/best");
    EXPECT_EQ(s.tiktok, "bv*+ba*[vcodec!=none][acodec!=none][format_id!=download]/b[format_id!=download]/b");
    // The cap enters every alternative; the "?" forms, in yt-dlp's filter syntax, also accept
    // formats that lack the field.
    EXPECT_EQ(speed_selectors("x", "original", 480).main,
              "bv*[ext=mp4][vcodec^=avc1][height<=480]+ba[ext=m4a]/b[ext=mp4][vcodec^=?avc1][height<=?480]/"
              "bv*[ext=mp4][height<=480]+ba[ext=m4a]/bv*[ext=mp4][height<=480]+ba/best[ext=mp4][height<=480]/"
              "best[height<=480]");
}

TEST(ClipFiles, NamesAndTemporaryFiles) {
    // Space, "#", "-", "." and each non-ASCII character (é, the emoji) each become one underscore;
    // letters, digits and underscores stay, and an empty name stays empty.
    EXPECT_EQ(sanitize_clip_name("My clip #1"), "My_clip__1");
    EXPECT_EQ(sanitize_clip_name("Café-2"), "Caf__2");
    EXPECT_EQ(sanitize_clip_name("a_b.c😀"), "a_b_c_");
    EXPECT_EQ(sanitize_clip_name(""), "");

    test::TempDir temp;
    // Only the wm_tmp, audio_tmp, export and export_trim files of job 7, clip 1 go; clip 12 of job
    // 7 is kept, as is the exact prefix and job 8.
    for (auto const* name : {"morvane_wm_tmp_7_1.mp4", "morvane_audio_tmp_7_1.m4a", "morvane_export_7_1.mp4",
                             "morvane_export_trim_7_1.mp4", "morvane_wm_tmp_7_12.mp4", "morvane_exact_7_1.mp4",
                             "morvane_export_8_1.mp4"}) {
        test::write_file(temp / name, "x");
    }
    remove_clip_temps(temp.path(), 7, 1);
    std::set<std::string> left;
    for (auto const& e : fs::directory_iterator{temp.path()}) {
        left.insert(e.path().filename().string());
    }
    EXPECT_EQ(left,
              (std::set<std::string>{"morvane_wm_tmp_7_12.mp4", "morvane_exact_7_1.mp4", "morvane_export_8_1.mp4"}));
    remove_clip_temps(temp / "missing", 7, 1); // an unreadable folder is no error

    // The index of the first "-c:a", here 2.
    EXPECT_EQ(find_audio_codec_arg({"-c:v", "x", "-c:a", "aac", "-c:a"}), 2U);
    // Only an exact "-c:a" counts; a per-stream form such as "-c:a:0" does not.
    EXPECT_FALSE(find_audio_codec_arg({"-c:a:0", "aac"}));
}

// Four threads each take 1000 stamps at the same time, and all 4000 must differ.
TEST(ClipFiles, JobStampsAreUniqueAcrossThreads) {
    std::vector<std::uint64_t> stamps(4000);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 1000; ++k) {
                stamps[static_cast<std::size_t>(t * 1000 + k)] = next_job_stamp();
            }
        });
    }
    // Clearing the jthreads joins them, so every stamp is written before the check.
    threads.clear();
    EXPECT_EQ(std::set<std::uint64_t>(stamps.begin(), stamps.end()).size(), stamps.size());
    auto const now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // Only a lower bound is checked: the stamp is clock time in milliseconds, not a count from
    // zero.
    EXPECT_GT(next_job_stamp(), now - 1000); // still milliseconds since the epoch
}

TEST(ExactCutParts, StreamsFromFormatInformation) {
    auto const info = json::parse(R"({"requested_formats":[
        {"url":"https://v.example/v","fps":30,"http_headers":{"User-Agent":"UA","Referer":"https://r/","X-N":5}},
        {"url":"ftp://x"},
        {"url":"https://a.example/a","fps":"n"}]})");
    // The ftp format is dropped; a non-numeric fps is left empty; User-Agent becomes -user_agent,
    // Referer a CRLF-ended header line, and the numeric X-N header is left out.
    auto const streams = exact_cut_streams(info);
    ASSERT_EQ(streams.size(), 2U);
    EXPECT_EQ(streams[0].fps, 30.0);
    EXPECT_EQ(streams[0].input_args,
              (std::vector<std::string>{"-user_agent", "UA", "-headers", "Referer: https://r/\r\n"}));
    EXPECT_FALSE(streams[1].fps);
    EXPECT_TRUE(streams[1].input_args.empty());

    auto three = json::parse(R"({"requested_formats":[{"url":"http://a"},{"url":"http://b"},{"url":"http://c"}]})");
    EXPECT_EQ(exact_cut_streams(three).size(), 3U);
    // A top-level url with no requested_formats gives a single stream; a url that is not a string
    // gives none.
    EXPECT_EQ(exact_cut_streams(json::parse(R"({"url":"http://a","fps":25.0})")).size(), 1U);
    EXPECT_TRUE(exact_cut_streams(json::parse(R"({"url":5})")).empty());
    // A segmented DASH format's address is its manifest: its rendition is its number among the manifest's streams,
    // and without one it gives no stream.
    auto const dash = exact_cut_streams(json::parse(R"({"requested_formats":[
        {"url":"http://h/m.mpd","protocol":"http_dash_segments","manifest_stream_number":0},
        {"url":"http://h/m.mpd","protocol":"http_dash_segments","manifest_stream_number":1}]})"));
    ASSERT_EQ(dash.size(), 2U);
    EXPECT_EQ(dash[0].url, "http://h/m.mpd");
    // A DASH stream maps as input:manifest number; any other stream maps as input:type:0, as in
    // "1:a:0".
    EXPECT_EQ(stream_map(dash[0], 0, 'v'), "0:0");
    EXPECT_EQ(stream_map(dash[1], 1, 'a'), "1:1");
    EXPECT_EQ(stream_map(streams[1], 1, 'a'), "1:a:0");
    // One DASH format without a manifest number empties the whole list, not just that entry.
    EXPECT_TRUE(exact_cut_streams(json::parse(R"({"requested_formats":[
        {"url":"http://h/m.mpd","protocol":"http_dash_segments"},{"url":"http://h/m.mpd","protocol":"http_dash_segments"}]})"))
                    .empty());
    // The generator protocol gives no stream.
    EXPECT_TRUE(exact_cut_streams(json::parse(R"({"url":"http://h/m.mpd","protocol":"http_dash_segments_generator"})"))
                    .empty());
}

TEST(ExactCutParts, HttpInputOptions) {
    std::map<std::string, json> const headers{{"Accept", "*/*"}, {"User-Agent", "UA"}, {"Cookie", "a=1"}};
    // std::map sorts the headers, so Accept comes before Cookie; User-Agent is taken out into its
    // own option.
    EXPECT_EQ(ffmpeg_http_args(headers, ""),
              (std::vector<std::string>{"-user_agent", "UA", "-headers", "Accept: */*\r\nCookie: a=1\r\n"}));
    auto const with_cookies = ffmpeg_http_args({}, "a=1; Domain=.t.example; Path=/v; b=2");
    ASSERT_EQ(with_cookies.size(), 2U);
    EXPECT_EQ(with_cookies[0], "-cookies");
    // Domain and Path attach to the cookie before them; b, given none, gets path=/ and no domain,
    // and each cookie ends in a newline.
    EXPECT_EQ(with_cookies[1], "a=1; path=/v; domain=.t.example;\nb=2; path=/;\n");
    // A header whose value is not a string is dropped, leaving nothing to pass.
    EXPECT_TRUE(ffmpeg_http_args({{"X", 1}}, "").empty());
}

TEST(ExactCutParts, PreviewAlignment) {
    struct Case {
        bool tiktok;
        std::optional<double> p;
        double s, in, out;
        char const* label;
        double want_in, want_out;
    };
    for (auto const& c : {
             // Off TikTok nothing moves. With a 30 fps preview over 60 fps: 1.25·30 = 37.5 snaps
             // to 37 and then steps back to 36/30, and 3.99·30 = 119.7 snaps to 119/30. 30.02
             // counts as 30. With 25 fps, the 1/30 s padding takes In from 0.01 down to 0, and Out
             // to 2 + 1/30. Without a preview, 59.94 is padded by 1/30 while 31 is left alone.
             Case{false, 30.0, 60, 1.25, 3.99, "none", 1.25, 3.99},
             Case{true, 30.0, 60, 1.25, 3.99, "double rate: snapped, In moved back one preview frame", 36.0 / 30,
                  119.0 / 30},
             Case{true, 30.02, 30, 1.0, 2.0, "same rate", 1.0, 2.0},
             Case{true, 30.0, 25, 0.01, 2.0, "other rate: padded one preview frame", 0.0, 2.0 + 1.0 / 30},
             Case{true, std::nullopt, 59.94, 1.0, 2.0, "no preview: padded one frame", 1.0 - 1.0 / 30, 2.0 + 1.0 / 30},
             Case{true, std::nullopt, 31, 1.0, 2.0, "no preview, same family assumed", 1.0, 2.0},
         }) {
        auto const a = align_to_preview(c.tiktok, c.p, c.s, c.in, c.out);
        EXPECT_EQ(a.label, c.label);
        EXPECT_NEAR(a.in, c.want_in, 1e-9) << c.label;
        EXPECT_NEAR(a.out, c.want_out, 1e-9) << c.label;
    }
    EXPECT_TRUE(is_tiktok_page("https://www.tiktok.com/@a/video/1"));
    EXPECT_FALSE(is_tiktok_page("https://TIKTOK.COM/x"));
}

TEST(ClipScheduler, TenClipsNeverMoreThanFourAtOnceResultsInOrder) {
    // Zero or one clip gets one permit; ten clips get four.
    EXPECT_EQ(clip_permits(0), 1U);
    EXPECT_EQ(clip_permits(1), 1U);
    EXPECT_EQ(clip_permits(10), 4U);
    std::atomic<int> working{0};
    std::atomic<int> most{0};
    std::atomic<int> started{0};
    auto const slots = run_clips_limited(10, clip_permits(10), [&](std::size_t i) {
        int const now = ++working;
        int const order = ++started;
        int seen = most.load();
        // Raises most to this clip's count of running clips unless another thread has already
        // recorded a higher one.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // The first clips hold on until four work at once, so a slow machine cannot hide a fifth.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
        while (order <= 4 && most.load() < 4 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
        // Later clips sleep less (clip 0 100 ms, clip 9 37 ms) and finish out of order, yet the
        // slots must still come back in index order.
        std::this_thread::sleep_for(std::chrono::milliseconds{30 + 7 * static_cast<int>(10 - i)});
        --working;
        return ClipResult{.index = i};
    });
    // Exactly four: the limit was reached and never passed.
    EXPECT_EQ(most.load(), 4);
    ASSERT_EQ(slots.size(), 10U);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        ASSERT_TRUE(slots[i]);
        EXPECT_EQ(slots[i]->index, i);
    }
}

TEST(ClipScheduler, AThrowingClipAbortsTheJobWithoutAHang) {
    std::atomic<int> finished{0};
    EXPECT_THROW(
        {
            auto const slots = run_clips_limited(9, 1, [&](std::size_t i) -> ClipResult {
                if (i == 2) {
                    throw std::runtime_error("clip broke");
                }
                ++finished;
                return ClipResult{.index = i};
            });
        },
        FatalError);
    // With a single permit every other clip still got its turn: the thrower gave its permit back.
    EXPECT_EQ(finished.load(), 8);
}

} // namespace
} // namespace morvane
