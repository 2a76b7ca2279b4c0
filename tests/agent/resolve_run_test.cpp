/*
 * Tests handle_resolve as a whole: mostly with scripted yt-dlp and ffprobe from a test bundle, and
 * at the end with the real tools against a loopback fixture server. Harness owns the bundle, a
 * temporary folder for the scripts' input and output files, and vectors that the Setup callbacks
 * fill with log lines, remembered streams and DASH durations. A test configures the scripts, calls
 * handle_resolve, then checks the returned JSON text, the recorded tool arguments and the
 * collected log. Each test builds its own Harness, so no state carries over between tests.
 */
#include "agent/resolve/resolve.h"

#include "preview/target_protection.h"
#include "support/fixture_server.h"
#include "support/loopback_policy.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"
#include "support/web_sources.h"
#include "toolchain/fatal_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace morvane::commands::resolve {
namespace {

namespace fs = std::filesystem;

// A resolution over a test bundle with scripted or real tools; log lines and the two table calls recorded.
struct Harness {
    // The loopback policy comes first so the fixture servers below are reachable through the
    // tools' proxy.
    test::ScopedLoopbackPolicy allow_fixtures;
    test::TestBundle bundle;
    test::TempDir dir;
    std::vector<std::string> lines;
    std::vector<std::string> remembered_streams;
    std::vector<double> dash_durations;
    // The value remember_dash hands back; a test sets it to false to see the answer report dash as
    // false.
    bool dash_answer = true;

    // The callbacks capture this, so the Harness must outlive every resolution run with this Setup
    // and must not be moved or copied.
    Setup setup() {
        Setup s;
        s.tools = bundle.resolver();
        s.sandboxed = true;
        s.log = [this](std::string_view line) { lines.emplace_back(line); };
        // Only the stream address is recorded; the page address and the format are ignored.
        s.remember_stream = [this](std::string const&, std::string const& stream, Json const&) {
            remembered_streams.push_back(stream);
        };
        // Records the duration the resolver passes and answers with dash_answer.
        s.remember_dash = [this](std::string const&, Formats const&, double duration) {
            dash_durations.push_back(duration);
            return dash_answer;
        };
        return s;
    }
    // yt-dlp prints the metadata (with text around it when asked) and records its arguments.
    void yt_dlp_prints(Json const& info, std::string const& before = "", std::string const& after = "") {
        test::write_file(dir / "info.json", before + info.dump() + after);
        bundle.shell_tool("yt-dlp", "printf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'; cat '" +
                                        (dir / "info.json").string() + "'");
    }
    void ffprobe_prints(std::string const& text) {
        test::write_file(dir / "probe.out", text);
        // ">>" appends, so several probes in one run accumulate as one line each with
        // space-separated arguments.
        bundle.shell_tool("ffprobe", "echo \"$@\" >> '" + (dir / "probe.calls").string() + "'; cat '" +
                                         (dir / "probe.out").string() + "'");
    }
    std::string probe_calls() const {
        // An empty string when ffprobe was never run.
        return fs::exists(dir / "probe.calls") ? test::read_file(dir / "probe.calls") : std::string{};
    }
    bool logged(std::string_view text) const {
        // Substring match against any line, so a check may name just part of a log line.
        return std::any_of(lines.begin(), lines.end(),
                           [&](auto const& l) { return l.find(text) != std::string::npos; });
    }
};

Json muxed(int height, std::string url, std::string protocol = "https") {
    return Json{{"vcodec", "avc1.64001f"}, {"acodec", "mp4a.40.2"}, {"ext", "mp4"},
                {"height", height},        {"url", std::move(url)}, {"protocol", std::move(protocol)}};
}

// The title holds a quote and a line feed to check escaping; the whole-number duration 212 comes
// back as 212.0.
Json page(Json formats) {
    return Json{{"id", "abc"}, {"title", "A \"title\"\n"}, {"duration", 212}, {"formats", std::move(formats)}};
}

TEST(ResolveRun, FullAnswerFromScriptedMetadata) {
    Harness h;
    auto info = page(
        Json::array({muxed(360, "https://cdn/360"), muxed(1080, "https://cdn/1080"),
                     Json{{"vcodec", "vp9"}, {"acodec", "none"}, {"ext", "webm"}, {"height", 2160}, {"filesize", 9}}}));
    info["thumbnail"] = "https://i/t.jpg";
    h.yt_dlp_prints(info, "[info] noise before\n", "\ntrailer");
    auto const answer = handle_resolve("https%3A%2F%2Fvideo.example%2Fwatch%3Fv%3D1", h.setup());
    // The full answer is compared byte for byte: the vp9 format sets true_max at 2160 and the
    // re-encode flag, but its size of 9 leaves full_video_bytes at 0.
    EXPECT_EQ(answer, R"({"capabilities":{"fast_max_height":1080,"full_video_bytes":0,"true_max_height":2160,)"
                      R"("true_max_requires_reencode":true},"duration":212.0,"id":"abc","preview":{"dash":false,)"
                      R"("local_upgrade_height":0,"requires_local_preview":false,"url":"https://cdn/1080"},)"
                      R"("thumbnail":"https://i/t.jpg","title":"A \"title\"\n"})");
    auto const args = test::read_file(h.dir / "args");
    // The percent-encoded input arrives decoded, after a fixed option list and "--" so the address
    // can never be read as an option.
    EXPECT_EQ(args, "--ignore-config\n--dump-single-json\n--no-warnings\n--no-progress\n--no-playlist\n--\n"
                    "https://video.example/watch?v=1\n");
    // The log shows the command that ran, the options put first included.
    EXPECT_TRUE(h.logged(R"([RESOLVE] args: ["--ignore-config", "--dump-single-json", "--no-warnings", )"
                         R"("--no-progress", "--no-playlist", "--", "https://video.example/watch?v=1"])"));
    EXPECT_TRUE(h.logged("[RESOLVE] selected preview 1080p url_len=16 local_upgrade=0"));
    EXPECT_TRUE(h.logged("[RESOLVE] exit status: ExitStatus(unix_wait_status(0))"));
    // A direct 1080 preview with no upgrade needs neither DASH nor a frame probe.
    EXPECT_TRUE(h.dash_durations.empty()) << "no DASH without upgrade or local preview";
    EXPECT_TRUE(h.probe_calls().empty());
}

TEST(ResolveRun, NeverAsksForBrowserCookies) {
    // Both sandbox settings are checked, since either could be the one that would add the option.
    for (bool sandboxed : {true, false}) {
        Harness h;
        h.yt_dlp_prints(page(Json::array({muxed(360, "u")})));
        auto s = h.setup();
        s.sandboxed = sandboxed;
        (void)handle_resolve("https://x/y", s);
        EXPECT_EQ(test::read_file(h.dir / "args").find("--cookies-from-browser"), std::string::npos);
        EXPECT_TRUE(h.logged("not using browser cookies"));
    }
}

TEST(ResolveRun, ErrorAnswers) {
    struct Case {
        char const* name;
        std::string script;
        std::string expected_prefix;
    };
    // Each script fails a different way; only a prefix is compared because details vary, yet each
    // answer must still parse.
    Case const cases[] = {
        {"bot block", "echo 'ERROR: Sign in to confirm you are not a bot' >&2; exit 1",
         R"({"error":"youtube_bot_block"})"},
        {"signal", "kill -9 $$", R"({"error":"yt_dlp_failed","details":"")"},
        {"no braces", "echo 'nothing here'", R"({"error":"resolve_bad_json"})"},
        {"bad json", "echo '{\"a\": [1, }'", R"({"error":"invalid_json_from_yt_dlp","details":")"},
    };
    for (auto const& c : cases) {
        Harness h;
        h.bundle.shell_tool("yt-dlp", c.script);
        auto const answer = handle_resolve("https://x/y", h.setup());
        EXPECT_EQ(answer.substr(0, c.expected_prefix.size()), c.expected_prefix) << c.name << ": " << answer;
        EXPECT_NO_THROW((void)Json::parse(answer)) << c.name << ": " << answer;
    }
}

TEST(ResolveRun, SpawnFailureIsValidJson) {
    Harness h;
    // A file that is not a program makes the spawn itself fail, which still yields a JSON answer
    // with details.
    h.bundle.script_tool("yt-dlp", "not a program");
    auto const answer = handle_resolve("https://x/y", h.setup());
    auto const parsed = Json::parse(answer);
    EXPECT_EQ(parsed.at("error"), "unable_to_spawn_yt_dlp");
    EXPECT_FALSE(parsed.at("details").get<std::string>().empty());
}

TEST(ResolveRun, MissingToolThrows) {
    Harness h;
    h.bundle.remove_tool("yt-dlp");
    // A tool missing from the bundle is a FatalError, not an error answer.
    EXPECT_THROW((void)handle_resolve("https://x/y", h.setup()), FatalError);
}

TEST(ResolveRun, LowPreviewThatDecodesNothingFallsBackToLocal) {
    Harness h;
    h.yt_dlp_prints(page(Json::array(
        {muxed(480, "https://cdn/480"),
         Json{{"vcodec", "avc1"}, {"acodec", "none"}, {"ext", "mp4"}, {"height", 720}, {"url", "https://cdn/720v"}}})));
    // Whitespace only: ffprobe reported no frame types, so the 480 address is dropped in favour of
    // a local DASH preview upgrading to 720.
    h.ffprobe_prints(" \n\t\n");
    auto const parsed = Json::parse(handle_resolve("https://x/y", h.setup()));
    EXPECT_EQ(parsed["preview"]["url"], "");
    EXPECT_EQ(parsed["preview"]["requires_local_preview"], true);
    EXPECT_EQ(parsed["preview"]["local_upgrade_height"], 720);
    EXPECT_EQ(parsed["preview"]["dash"], true);
    // remember_dash receives the page's 212 seconds exactly once.
    EXPECT_EQ(h.dash_durations, std::vector<double>{212.0});
    EXPECT_TRUE(h.logged("[RESOLVE] muxed preview at 480p decoded no frames"));
    // The probe reads only the first two packets of the first video stream.
    EXPECT_NE(h.probe_calls().find("-read_intervals %+#2 -select_streams v:0"), std::string::npos);
}

TEST(ResolveRun, LowPreviewThatDecodesKeepsItsAddress) {
    Harness h;
    h.yt_dlp_prints(page(Json::array({muxed(480, "https://cdn/480"),
                                      Json{{"vcodec", "avc1"}, {"acodec", "none"}, {"ext", "mp4"}, {"height", 720}}})));
    // Two frame types mean the stream decodes, so its address is kept even though the upgrade to
    // 720 is still offered.
    h.ffprobe_prints("I\nP\n");
    // With remember_dash answering false, the answer reports dash as false.
    h.dash_answer = false;
    auto const parsed = Json::parse(handle_resolve("https://x/y", h.setup()));
    EXPECT_EQ(parsed["preview"]["url"], "https://cdn/480");
    EXPECT_EQ(parsed["preview"]["local_upgrade_height"], 720);
    EXPECT_EQ(parsed["preview"]["dash"], false);
}

TEST(ResolveRun, OutcomesWithoutPreview) {
    {
        Harness h;
        h.yt_dlp_prints(page(Json::array({Json{{"vcodec", "none"}, {"acodec", "mp4a"}, {"ext", "m4a"}}})));
        // Audio only: there is no preview candidate at all.
        EXPECT_EQ(handle_resolve("https://x/y", h.setup()), R"({"error":"no_progressive_preview"})");
    }
    {
        // No duration anywhere and no format address: nothing to measure.
        Harness h;
        auto info = page(Json::array({muxed(360, "")}));
        info["formats"][0].erase("url");
        info["formats"][0]["acodec"] = "none";
        info.erase("duration");
        h.yt_dlp_prints(info);
        // Neither a platform duration nor an address to probe: the answer rejects the core fields
        // and ffprobe never runs.
        EXPECT_EQ(handle_resolve("https://x/y", h.setup()), R"({"error":"invalid_core_fields"})");
        EXPECT_TRUE(h.probe_calls().empty());
    }
    {
        Harness h;
        auto info = page(Json::array({muxed(360, "u")}));
        info["title"] = "";
        h.yt_dlp_prints(info);
        // An empty title alone is enough to reject the core fields.
        EXPECT_EQ(handle_resolve("https://x/y", h.setup()), R"({"error":"invalid_core_fields"})");
    }
}

TEST(ResolveRun, MeasuresMissingDurationOnTallestAddressedFormat) {
    Harness h;
    auto info = page(Json::array({muxed(360, "https://cdn/360"), muxed(720, "https://cdn/720")}));
    info.erase("duration");
    info.erase("thumbnail");
    h.yt_dlp_prints(info);
    // ffprobe's text "12.5\n" is taken as the missing duration.
    h.ffprobe_prints("12.5\n");
    auto const parsed = Json::parse(handle_resolve("https://x/y", h.setup()));
    EXPECT_EQ(parsed["duration"], 12.5);
    // A missing thumbnail stays in the answer as null rather than being left out.
    EXPECT_TRUE(parsed["thumbnail"].is_null());
    // The probe runs on the 720 format, the tallest one with an address.
    EXPECT_NE(h.probe_calls().find("format=duration -of csv=p=0 https://cdn/720"), std::string::npos);
    EXPECT_TRUE(h.logged("[RESOLVE] no duration from the platform; measured Some(12.5)"));
}

TEST(ResolveRun, TikTokStreamIsRemembered) {
    Harness h;
    // The preview stream of a TikTok page is handed to remember_stream; other test pages here
    // record nothing.
    h.yt_dlp_prints(page(Json::array({muxed(720, "https://v16.tiktokcdn.example/v.mp4")})));
    (void)handle_resolve("https://www.tiktok.com/@a/video/1", h.setup());
    EXPECT_EQ(h.remembered_streams, std::vector<std::string>{"https://v16.tiktokcdn.example/v.mp4"});
    EXPECT_TRUE(h.logged("[RESOLVE] recorded TikTok preview stream for https://www.tiktok.com/@a/video/1"));
}

TEST(ResolveRun, UndecodableAddressIsUsedAsReceived) {
    Harness h;
    h.yt_dlp_prints(page(Json::array({muxed(360, "u")})));
    (void)handle_resolve("https://x/%FF", h.setup());
    EXPECT_NE(test::read_file(h.dir / "args").find("\nhttps://x/%FF\n"), std::string::npos);
}

// The real yt-dlp and ffprobe over loopback HTTP.
// A plain-http file is labelled like an https one and previews directly.
TEST(ResolveRealTools, PlainHttpMp4IsLabelledAndBecomesThePreview) {
    Harness h;
    test::TempDir site;
    fs::copy_file(test::media::h264_aac_mp4(), site / "clip.mp4");
    // Plain HTTP without TLS; the real tools label the bare mp4 as avc1/mp4a.
    test::FixtureServer server{site.path()};
    auto const answer = Json::parse(handle_resolve(server.url("clip.mp4"), h.setup()));
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["preview"]["url"], server.url("clip.mp4"));
    EXPECT_EQ(answer["preview"]["requires_local_preview"], false);
    EXPECT_TRUE(h.logged("[RESOLVE] labelled unlabelled mp4 formats: avc1/mp4a"));
}

// An HLS media playlist names no codecs: a page whose <video> plays one, and the playlist's own address, preview
// it (x264's defaults with B-frames and AAC, in TS segments).
TEST(ResolveRealTools, MediaPlaylistIsLabelledAndBecomesThePreview) {
    auto const& hls = test::web::source(test::web::Form::HlsTs, test::web::k25);
    test::TempDir site;
    // The TS segments and playlist are copied beside an HTML page whose video tag points at the
    // playlist.
    std::filesystem::copy(hls.folder / "ts", site / "ts", std::filesystem::copy_options::recursive);
    test::write_file(site / "page.html", "<html><body><video src=\"" + hls.page + "\"></video></body></html>");
    test::FixtureServer server{site.path()};
    // Both the HTML page and the playlist itself must resolve to the playlist's address as the
    // preview.
    for (auto const& address : {std::string{"page.html"}, hls.page}) {
        Harness h;
        auto const answer = Json::parse(handle_resolve(server.url(address), h.setup()));
        ASSERT_FALSE(answer.contains("error")) << address << ": " << answer.dump();
        EXPECT_EQ(answer["preview"]["url"], server.url(hls.page)) << address;
        EXPECT_EQ(answer["preview"]["requires_local_preview"], false) << address;
        EXPECT_NEAR(answer["duration"].get<double>(), test::web::kSeconds, 0.1) << address;
        // The 160x90 stream is under 360 lines, so fast_max stays 0 while the direct preview still
        // works.
        EXPECT_EQ(answer["capabilities"]["fast_max_height"], 0) << address << ": under 360 lines";
        EXPECT_TRUE(h.logged("[RESOLVE] labelled unlabelled mp4 formats: avc1/mp4a 160x90")) << address;
    }
}

TEST(ResolveRealTools, MissingPageIsYtDlpFailedWithValidDetails) {
    Harness h;
    test::TempDir site;
    test::FixtureServer server{site.path()};
    auto const answer = handle_resolve(server.url("missing.mp4"), h.setup());
    auto const parsed = Json::parse(answer);
    EXPECT_EQ(parsed.at("error"), "yt_dlp_failed") << answer;
    // The server answers 404; the cut details still contain that code.
    EXPECT_NE(parsed.at("details").get<std::string>().find("404"), std::string::npos) << answer;
    // The answer is cut; the log keeps yt-dlp's whole text.
    EXPECT_TRUE(h.logged("[RESOLVE] yt-dlp: ERROR: ")) << answer;
    // The whole stderr, including the update hint, reaches the log even though the answer is cut.
    EXPECT_TRUE(h.logged("yt-dlp -U")) << answer;
}

// The production guard refuses a loopback page in the tools' proxy: the answer says so instead of passing on
// yt-dlp's report of a 403, which the log still holds.
TEST(ResolveRealTools, LoopbackPageIsRefusedByTheGuard) {
    Harness h;
    test::TempDir site;
    fs::copy_file(test::media::h264_aac_mp4(), site / "clip.mp4");
    test::FixtureServer server{site.path()};
    // A default TargetPolicy replaces the loopback permission for this scope only.
    http::ScopedTargetPolicy production{http::TargetPolicy{}};
    auto const answer = handle_resolve(server.url("clip.mp4"), h.setup());
    EXPECT_EQ(answer, R"({"error":"blocked_target_host"})");
    EXPECT_TRUE(h.logged("[RESOLVE] yt-dlp: ERROR: ")) << answer;
    EXPECT_TRUE(h.logged("[RESOLVE] refused: the page is on this machine or a private network"));
    // No request reached the server: the tools' proxy refused the loopback page before connecting.
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
} // namespace morvane::commands::resolve
