// POST /download-all and POST /export-cancel over real HTTP: refusals, events in order, errors, cancelling one
// clip or the whole export while the tools read a throttled host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "agent/agent_token.h"
#include "agent/route_table.h"
#include "agent/routes/export_routes.h"
#include "agent/server.h"
#include "support/fixture_server.h"
#include "support/http_client.h"
#include "support/loopback_policy.h"
#include "support/process_groups.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"
#include "toolchain/export_control.h"

#include "../export/export_fixtures.h"

namespace morvane::agent {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;

// The export's outside world for the routes of this test's server.
commands::download::ExportSetup* g_setup = nullptr;

// Handlers in a route table are plain functions, so the fixture's setup reaches this one through
// g_setup. SetUp sets it before the server exists, and TearDown clears it only after the server is
// destroyed.
net::awaitable<std::optional<http::Response>> test_download_all(http::Request const& r, AppHandlePtr app) {
    return http::routes::download_all_with(r, std::move(app), *g_setup);
}

// Holds only the two export routes, with download-all bound to the fixture's setup; RefusalTables
// builds a second server on the real table to test its guards.
constexpr http::Route kExportRoutes[] = {
    {"POST", "/download-all", true, true, test_download_all, true},
    {"POST", "/export-cancel", true, true, http::routes::export_cancel, true},
};

ServerOptions options(std::span<http::Route const> routes) {
    ServerOptions o;
    o.port = 0;
    o.worker_threads = 2;
    o.routes = routes;
    return o;
}

// Every post carries the agent's token and a JSON content type. The refusal cases that test a
// missing token pass an empty list instead.
test::HeaderList token() {
    return {{"X-Morvane-Token", agent_token::token()}, {"Content-Type", "application/json"}};
}

// Process groups recorded for a clip of an export right now.
std::vector<std::uint32_t> tracked(std::string const& id, std::uint64_t clip) {
    // Copies the clip's list inside with_table, so the caller reads the ids after the table is
    // released. The list is empty when the export or clip has no entry, either before its tools
    // start or after it ends.
    std::vector<std::uint32_t> pids;
    export_control::registry().with_table([&](export_control::Registry::Table& table) {
        if (auto const e = table.find(id); e != table.end()) {
            if (auto const p = e->second.pids_by_clip.find(clip); p != e->second.pids_by_clip.end()) {
                pids = p->second;
            }
        }
    });
    return pids;
}

// setup_ is built from bundle_, temp_ and out_, so they must be declared before it. server_ is
// optional so that it is made after g_setup points at setup_ and destroyed before g_setup is
// cleared.
class ExportRoutes : public ::testing::Test {
  protected:
    test::ScopedLoopbackPolicy allow_fixtures_;
    test::TestBundle bundle_;
    test::TempDir site_;
    test::TempDir temp_;
    test::TempDir out_;
    commands::download::ExportSetup setup_ = test::exports::test_setup(bundle_, temp_.path(), out_.path());
    std::shared_ptr<test::RecordingAppHandle> app_ = std::make_shared<test::RecordingAppHandle>();
    std::optional<Server> server_;

    void SetUp() override {
        g_setup = &setup_;
        server_.emplace(app_, options(kExportRoutes));
    }
    void TearDown() override {
        server_.reset();
        g_setup = nullptr;
    }

    test::HttpResponse post(std::string_view path, std::string const& body) {
        return test::http_request(server_->port(), "POST", path, token(), body);
    }

    // Builds a download-all body for clips of one page, in speed mode, written into out_.
    json request(std::string const& id, json clips, std::string const& page) {
        return json{{"client_export_id", id},
                    {"clips", std::move(clips)},
                    {"url", page},
                    {"mode", "speed"},
                    {"export_path", out_.path().string()}};
    }

    // Waits the whole timeout for export-all-done. If that never comes, a 1 ms look tells whether
    // an export-error was already recorded. Returns true when either happened.
    bool wait_done(std::chrono::milliseconds timeout = 120s) {
        return app_->wait_for_event("export-all-done", timeout) || app_->wait_for_event("export-error", 1ms);
    }

    // Cancelling clip 999, beyond any clip these tests start, asks whether the export is still
    // registered; the body is compared as exact text.
    bool running(std::string const& id) {
        return post("/export-cancel", json{{"client_export_id", id}, {"clipIndex", 999}}.dump()).body ==
               R"({"ok":true,"running":true})";
    }
};

TEST_F(ExportRoutes, RefusalTables) {
    // The real route table, with its guards.
    Server real{app_, options(http::route_table())};
    auto const send = [&](std::string_view path, std::string const& body) {
        return test::http_request(real.port(), "POST", path, token(), body);
    };
    // Anything short of an object with a non-empty clips array gets no_clips, whatever else is
    // wrong: empty text, invalid JSON, an array, or clips of another type.
    for (auto const* body : {"", "not json", "{}", "[]", R"({"clips":[]})", R"({"clips":{}})", R"({"clips":"x"})"}) {
        auto const r = send("/download-all", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.body, R"({"error":"no_clips"})") << body;
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    // A missing, non-string or null client_export_id, or a body that is not an object, is refused
    // before any lookup.
    for (auto const* body : {"", "x", "{}", R"({"client_export_id":5})", R"({"client_export_id":null})", "[\"a\"]"}) {
        auto const r = send("/export-cancel", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.body, R"({"error":"missing_client_export_id"})") << body;
    }
    // A string id that names no export is answered 200 with running false rather than refused.
    // This holds even for an empty id, or one padded with blanks, with a fractional or negative
    // clipIndex.
    for (auto const* body : {R"({"client_export_id":"never"})", R"({"client_export_id":"","clipIndex":2.0})",
                             R"({"client_export_id":" never ","clipIndex":-1})"}) {
        auto const r = send("/export-cancel", body);
        EXPECT_EQ(r.status, 200) << body;
        EXPECT_EQ(r.body, R"({"ok":true,"running":false})") << body;
    }
    // A million nested brackets are a bad body like any other, and the agent goes on serving.
    std::string const deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    EXPECT_EQ(send("/download-all", R"({"client_export_id":"d","clips":[{}],"x":)" + deep + "}").body,
              R"({"error":"no_clips"})");
    EXPECT_EQ(send("/export-cancel", R"({"client_export_id":"d","x":)" + deep + "}").body,
              R"({"error":"missing_client_export_id"})");
    // Without the token header, both routes answer 401 even to bodies they would accept.
    EXPECT_EQ(test::http_request(real.port(), "POST", "/download-all", {}, R"({"clips":[{}]})").status, 401);
    EXPECT_EQ(test::http_request(real.port(), "POST", "/export-cancel", {}, R"({"client_export_id":"a"})").status, 401);
    // No refused request reached the app as an event.
    EXPECT_TRUE(app_->events().empty());

    // A blank identifier counts as absent. The running program's own bundle holds no tools here, so the job is
    // abandoned: the route reports it and goes on serving.
    auto const started = send("/download-all", R"({"client_export_id":"  ","clips":[{}],"url":"http://127.0.0.1:9/"})");
    // The 202 comes back at once; the job's failure arrives only later, as an event.
    EXPECT_EQ(started.status, 202);
    EXPECT_EQ(started.body, R"({"ok":true,"started":true})");
    ASSERT_TRUE(app_->wait_for_event("export-error", 30s));
    // The blank id is reported as JSON null.
    EXPECT_EQ(app_->events_named("export-error")[0].payload, R"({"client_export_id":null,"error":"export_panicked"})");
}

TEST_F(ExportRoutes, AJobErrorIsReportedAndTheExportUnregistered) {
    // A clip without any url: the job starts, then fails with missing_url.
    auto const r = post("/download-all", R"({"client_export_id":"e1","clips":[{}]})");
    EXPECT_EQ(r.status, 202);
    ASSERT_TRUE(app_->wait_for_event("export-error", 30s));
    EXPECT_EQ(app_->events_named("export-error")[0].payload, R"({"client_export_id":"e1","error":"missing_url"})");
    // The export leaves the registry after its error, on the job's side, so running() is polled
    // until it reports false.
    EXPECT_TRUE(test::wait_until([&] { return !running("e1"); }, 10s));
    auto const names = app_->events();
    // Just two events: the starting phase with totalClips 1, then the error. No clip event comes
    // before the failure.
    ASSERT_EQ(names.size(), 2U);
    EXPECT_EQ(names[0].payload, R"({"client_export_id":"e1","phase":"starting","totalClips":1})");
}

TEST_F(ExportRoutes, AStartedExportEmitsItsEventsInOrder) {
    test::exports::make_brightness_mp4(site_ / "src.mp4");
    test::FixtureServer host{site_.path()};
    // Two clips with the same name, 0.4 s each, one starting at 0 s and one at 1 s.
    json const clips = {json{{"start", 0.0}, {"end", 0.4}, {"name", "same"}},
                        json{{"start", 1.0}, {"end", 1.4}, {"name", "same"}}};
    auto const r = post("/download-all", request("ord", clips, host.url("src.mp4")).dump());
    ASSERT_EQ(r.status, 202);
    ASSERT_TRUE(wait_done());
    EXPECT_TRUE(app_->events_named("export-error").empty());
    auto const events = app_->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().payload, R"({"client_export_id":"ord","phase":"starting","totalClips":2})");
    EXPECT_EQ(events.back().name, "export-all-done");
    EXPECT_EQ(events.back().json(), (json{{"client_export_id", "ord"},
                                          {"export_dir", out_.path().string()},
                                          {"full_video_saved", false},
                                          {"totalClips", 2}}));
    // Looks at the events that carry each clip's clipIndex, named with their phase when there is
    // one. The first must be the clip phase of export-progress, and the last export-clip-done.
    for (std::uint64_t clip = 0; clip < 2; ++clip) {
        std::vector<std::string> seen;
        for (auto const& e : events) {
            auto const p = e.json();
            if (p.contains("clipIndex") && p["clipIndex"] == clip) {
                seen.push_back(e.name + (p.contains("phase") ? ":" + p["phase"].get<std::string>() : ""));
            }
        }
        ASSERT_GE(seen.size(), 2U);
        EXPECT_EQ(seen.front(), "export-progress:clip");
        EXPECT_EQ(seen.back(), "export-clip-done");
    }
    // Two clips of one name: both files stay, and each holds a clip's own range (frame n has luma 16 + 2n): the
    // 10 frames from frame 0 and the 10 from frame 25, in whichever file the parallel clips put them.
    EXPECT_TRUE(fs::exists(out_ / "same.mp4"));
    EXPECT_TRUE(fs::exists(out_ / "same (1).mp4"));
    std::multiset<std::pair<long, long>> held; // (first-frame luma, frames)
    for (auto const* file : {"same.mp4", "same (1).mp4"}) {
        auto const lumas = test::exports::frame_lumas(out_ / file);
        ASSERT_FALSE(lumas.empty()) << file;
        held.emplace(std::lround(lumas.front()), test::exports::counted_frames(out_ / file));
    }
    // At 25 frames a second, 0.4 s is 10 frames. The clip at 1.0 s starts at frame 25, whose luma
    // is 16 + 2 × 25 = 66; the clip at 0 s starts at luma 16.
    EXPECT_EQ(held, (std::multiset<std::pair<long, long>>{{16, 10}, {66, 10}}));
    EXPECT_TRUE(test::wait_until([&] { return !running("ord"); }, 10s));
}

TEST_F(ExportRoutes, CancellingOneClipEndsItsToolsAndTheOthersFinish) {
    test::exports::make_brightness_mp4(site_ / "src.mp4");
    // The throttled host keeps the tools reading long enough for a cancel to land while they run.
    test::FixtureServer host{site_.path(), {.throttle = 8'000}};
    json const clips = {json{{"start", 0.0}, {"end", 0.2}, {"name", "a"}},
                        json{{"start", 1.0}, {"end", 3.5}, {"name", "b"}},
                        json{{"start", 0.2}, {"end", 0.4}, {"name", "c"}}};
    ASSERT_EQ(post("/download-all", request("one", clips, host.url("src.mp4")).dump()).status, 202);
    std::set<std::uint32_t> groups;
    // Waits until clip 1 has process groups on record, keeping each one seen so that it can be
    // checked for members after the cancel.
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (auto const pid : tracked("one", 1)) {
                groups.insert(pid);
            }
            return !groups.empty();
        },
        60s));
    auto const cancel = post("/export-cancel", R"({"client_export_id":"one","clipIndex":1})");
    // running true shows the export was still live when clip 1 was cancelled.
    EXPECT_EQ(cancel.body, R"({"ok":true,"running":true})");
    ASSERT_TRUE(wait_done(180s));

    auto const cancelled = app_->events_named("export-clip-cancelled");
    ASSERT_EQ(cancelled.size(), 1U);
    EXPECT_EQ(cancelled[0].payload, R"({"client_export_id":"one","clipIndex":1})");
    auto const done = app_->events_named("export-clip-done");
    std::set<std::uint64_t> done_clips;
    for (auto const& e : done) {
        done_clips.insert(e.json()["clipIndex"].get<std::uint64_t>());
    }
    // Only clips 0 and 2 finish, and the cancelled clip is not counted as failed.
    EXPECT_EQ(done_clips, (std::set<std::uint64_t>{0, 2}));
    EXPECT_TRUE(app_->events_named("export-clip-failed").empty());
    // Each group recorded for clip 1 must empty within 10 s, showing the cancel ended every tool
    // it had started.
    for (auto const pgid : groups) {
        EXPECT_TRUE(test::wait_until([&] { return test::group_members(static_cast<pid_t>(pgid)).empty(); }, 10s))
            << pgid;
    }
    // The cancelled clip leaves no output; the other two are written.
    EXPECT_FALSE(fs::exists(out_ / "b.mp4"));
    EXPECT_TRUE(fs::exists(out_ / "a.mp4"));
    EXPECT_TRUE(fs::exists(out_ / "c.mp4"));
}

// The command line of a live process, arguments joined by blanks.
std::string command_line(std::uint32_t pid) {
    // /proc/<pid>/cmdline holds the arguments separated by NUL bytes, so swapping those for blanks
    // leaves one searchable line. The read throws once the process is gone, which the caller
    // catches.
    auto text = test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

TEST_F(ExportRoutes, CancellingOneClipDuringItsSectionDownload) {
    // A slow segmented DASH host: every clip's ffmpeg reads its range from the manifest for a while.
    auto const page = test::exports::make_segmented_dash(site_.path(), 6.0);
    test::FixtureServer host{site_.path(), {.throttle = 20'000}};
    json const clips = {json{{"start", 0.0}, {"end", 0.5}, {"name", "a"}},
                        json{{"start", 0.5}, {"end", 5.5}, {"name", "b"}},
                        json{{"start", 1.0}, {"end", 1.5}, {"name", "c"}}};
    ASSERT_EQ(post("/download-all", request("sect", clips, host.url(page)).dump()).status, 202);
    std::optional<std::uint32_t> downloading;
    ASSERT_TRUE(test::wait_until(
        [&] {
            // Each tracked id is a process group, and a group's id is its leader's pid, so the
            // leader's command line can be read directly.
            for (auto const pid : tracked("sect", 1)) {
                try {
                    auto const line = command_line(pid);
                    // An ffmpeg reading the manifest is clip 1's section download under way.
                    if (line.find("ffmpeg ") != std::string::npos && line.find(".mpd") != std::string::npos) {
                        downloading = pid;
                    }
                } catch (std::exception const&) {
                    // Gone meanwhile.
                }
            }
            return downloading.has_value();
        },
        60s));
    EXPECT_EQ(post("/export-cancel", R"({"client_export_id":"sect","clipIndex":1})").body,
              R"({"ok":true,"running":true})");
    ASSERT_TRUE(wait_done(180s));
    // The group of that ffmpeg must empty within 10 s of the export ending.
    EXPECT_TRUE(test::wait_until([&] { return test::group_members(static_cast<pid_t>(*downloading)).empty(); }, 10s));
    auto const cancelled = app_->events_named("export-clip-cancelled");
    ASSERT_EQ(cancelled.size(), 1U);
    EXPECT_EQ(cancelled[0].json()["clipIndex"], 1);
    EXPECT_EQ(app_->events_named("export-clip-done").size(), 2U);
    EXPECT_TRUE(app_->events_named("export-clip-failed").empty());
    EXPECT_FALSE(fs::exists(out_ / "b.mp4"));
    // The cancelled clip's downloads are gone from the temporary folder.
    for (auto const& e : fs::directory_iterator{temp_.path()}) {
        // Temporary files of clip 1 carry '_1.' in their names; none may be left.
        EXPECT_EQ(e.path().filename().string().find("_1."), std::string::npos) << e.path();
    }
}

TEST_F(ExportRoutes, CancellingTheWholeExportEndsEveryClip) {
    test::exports::make_brightness_mp4(site_ / "src.mp4");
    test::FixtureServer host{site_.path(), {.throttle = 8'000}};
    json clips = json::array();
    // Six overlapping 1-second clips, starting every 0.5 s, all named w.
    for (int i = 0; i < 6; ++i) {
        clips.push_back(json{{"start", 0.5 * i}, {"end", 0.5 * i + 1.0}, {"name", "w"}});
    }
    ASSERT_EQ(post("/download-all", request("all", clips, host.url("src.mp4")).dump()).status, 202);
    std::set<std::uint32_t> groups;
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (std::uint64_t i = 0; i < 6; ++i) {
                for (auto const pid : tracked("all", i)) {
                    groups.insert(pid);
                }
            }
            return !groups.empty();
        },
        60s));
    // Without a clipIndex, the whole export is cancelled.
    EXPECT_EQ(post("/export-cancel", R"({"client_export_id":"all"})").body, R"({"ok":true,"running":true})");
    ASSERT_TRUE(wait_done(180s));
    // Every clip ends cancelled; none is reported as failed.
    EXPECT_EQ(app_->events_named("export-clip-cancelled").size() + app_->events_named("export-clip-done").size(), 6U);
    EXPECT_GE(app_->events_named("export-clip-cancelled").size(), 5U);
    EXPECT_TRUE(app_->events_named("export-clip-failed").empty());
    for (auto const pgid : groups) {
        EXPECT_TRUE(test::wait_until([&] { return test::group_members(static_cast<pid_t>(pgid)).empty(); }, 10s));
    }
    // Cancelled clips leave nothing in the temporary folder but frame-exact attempts.
    for (auto const& e : fs::directory_iterator{temp_.path()}) {
        EXPECT_TRUE(e.path().filename().string().starts_with("morvane_exact_")) << e.path();
    }
}

} // namespace
} // namespace morvane::agent
