// Every road over every form a site serves: each clip reported done holds exactly the frames from the one the page
// shows at In up to the one it shows at Out, in order (audio clips: their length; a whole video: every frame of the
// source). Sources as sites encode them (support/web_sources.h), at 25, 30 and 30000/1001 fps, and the older
// lossless encoding as one more row; marks on frame boundaries and between them. Real yt-dlp and ffmpeg over a
// loopback server; the clips are read back frame by frame.
#include <cmath>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export/export_clip.h"
#include "export/export_job.h"
#include "roads_fixtures.h"
#include "support/fixture_server.h"
#include "support/web_sources.h"

namespace morvane::test::roads {
namespace {

enum class Road { Exact, Section, Quality, Copy, Audio, Local, WholeVideo };

char const* road_name(Road road) {
    switch (road) {
    case Road::Exact:
        return "Exact";
    case Road::Section:
        return "Section";
    case Road::Quality:
        return "Quality";
    case Road::Copy:
        return "Copy";
    case Road::Audio:
        return "Audio";
    case Road::Local:
        return "Local";
    case Road::WholeVideo:
        return "WholeVideo";
    }
    return "";
}

struct Mark {
    double in;
    double out;
};

// Marks on the source's clock: a range users mark by hand, one on exact frame boundaries, one between frames, and
// one on boundaries written as decimals whose product with the rate falls just short of the frame number
// (2.28 * 25 = 56.99999999999999).
std::vector<Mark> marks_for(web::Source const& s) {
    double const f = s.rate.fps();
    double const l = s.video_lead;
    Mark const decimal = s.rate.num == 25 ? Mark{2.28, 4.56} : Mark{2.3, 4.7};
    return {{0.5, 3.5}, {l + 37 / f, l + 80 / f}, {l + 112.5 / f, l + 140.5 / f}, decimal};
}

// Frame numbers of a file's decoded frames, in order.
std::vector<long> numbers_of(fs::path const& file) {
    std::vector<long> out;
    for (double const luma : frame_lumas(file)) {
        out.push_back(web::frame_number(luma));
    }
    return out;
}

// "112..150, 152": a list of frame numbers as its runs.
std::string runs_of(std::vector<long> const& numbers) {
    std::string out;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == (numbers[j] + 1) % 100) {
            ++j;
        }
        out += (out.empty() ? "" : ", ") + std::to_string(numbers[i]) +
               (j > i ? ".." + std::to_string(numbers[j]) : std::string{});
        i = j + 1;
    }
    return out;
}

std::vector<long> expected_frames(web::Source const& s, Mark m) {
    std::vector<long> out;
    for (long n = web::frame_at(s, m.in); n < web::frame_at(s, m.out); ++n) {
        out.push_back(n % 100);
    }
    return out;
}

// One file a local user could open with the same media: the progressive file, or a playlist's segments joined.
fs::path local_file_of(web::Source const& s, fs::path const& folder) {
    if (s.form == web::Form::Mp4) {
        return s.file;
    }
    bool const ts = s.form == web::Form::HlsTs;
    auto const joined = folder / (ts ? "joined.ts" : "joined.mp4");
    auto const dir = (s.folder / s.page).parent_path();
    std::string bytes = ts ? "" : read_file(dir / "init.mp4");
    for (int i = 0;; ++i) {
        auto const segment = dir / ((ts ? "s" : "f") + std::to_string(i) + (ts ? ".ts" : ".m4s"));
        if (!fs::exists(segment)) {
            break;
        }
        bytes += read_file(segment);
    }
    write_file(joined, bytes);
    return joined;
}

// The setup of a run: every road of a table row runs at once, so the network waits are long.
commands::download::ExportSetup setup_of(RoadRun const& r) {
    return exports::test_setup(r.bundle, r.temp.path(), r.out.path(), std::chrono::seconds{30});
}

// The results of one road's run over one source: one per mark, each ok with its path or failed with details.
struct Outcome {
    std::unique_ptr<RoadRun> run; // its folders hold the files
    std::vector<json> results;
    fs::path whole;     // the whole video, when the road saved one
    std::string answer; // for traces
};

Outcome run_road(Road road, web::Source const& s, std::vector<Mark> const& marks) {
    Outcome o{std::make_unique<RoadRun>("table")};
    auto& r = *o.run;
    FixtureServer server{s.folder};
    json clips = json::array();
    for (std::size_t i = 0; i < marks.size(); ++i) {
        clips.push_back({{"start", marks[i].in}, {"end", marks[i].out}, {"name", "c" + std::to_string(i)}});
    }
    if (road == Road::Section) {
        std::vector<std::future<json>> runs;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            runs.push_back(std::async(std::launch::async, [&, i] {
                commands::download::ClipInputs in{.app = r.app,
                                                  .index = i,
                                                  .clip = clips[i],
                                                  .count = clips.size(),
                                                  .url = server.url(s.page),
                                                  .export_dir = r.out.path(),
                                                  .export_dir_text = r.out.path().string(),
                                                  .main_selector = "bv*+ba/best",
                                                  .tiktok_selector = "no-such-format", // the cut finds no format
                                                  .stamp = 7};
                return commands::download::export_clip(in, setup_of(r)).to_json();
            }));
        }
        for (auto& run : runs) {
            o.results.push_back(run.get());
        }
        return o;
    }
    json request{{"clips", clips}, {"export_path", r.out.path().string()}, {"mode", "speed"}};
    switch (road) {
    case Road::Quality:
        request["mode"] = "quality";
        break;
    case Road::Copy:
        request["codec"] = "original";
        break;
    case Road::Audio:
        request["codec"] = "mp3";
        break;
    case Road::Local:
        request["local_path"] = local_file_of(s, r.site.path()).string();
        break;
    case Road::WholeVideo:
        request["keep_full"] = true;
        request["clips"] = json::array({clips[0]});
        break;
    default:
        break;
    }
    if (road != Road::Local) {
        request["url"] = server.url(s.page);
    }
    auto const answer = commands::download::handle_download_all(r.app, request.dump(), setup_of(r)).to_json();
    o.answer = answer.dump();
    if (answer.contains("results")) {
        for (auto const& result : answer["results"]) {
            o.results.push_back(result);
        }
    }
    if (road == Road::WholeVideo) {
        for (auto const& name : names_in(r.out.path())) {
            if (name.find("(full video)") != std::string::npos) {
                o.whole = r.out / name;
            }
        }
        auto const done = payloads(*r.app, "export-all-done");
        if (o.whole.empty() && !done.empty()) {
            o.answer += " " + done[0].dump();
        }
    }
    return o;
}

void check(Road road, web::Source const& s, std::vector<Mark> const& marks, Outcome const& o) {
    SCOPED_TRACE(s.name);
    if (road == Road::WholeVideo) {
        ASSERT_FALSE(o.whole.empty()) << "no whole video: " << o.answer;
        EXPECT_EQ(runs_of(numbers_of(o.whole)), runs_of(numbers_of(s.file)));
        return;
    }
    ASSERT_EQ(o.results.size(), marks.size()) << o.answer;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE(std::to_string(marks[i].in) + " - " + std::to_string(marks[i].out));
        auto const& result = o.results[i];
        // A healthy source exports on every road.
        ASSERT_TRUE(result.value("ok", false)) << result.dump();
        fs::path const file = result["path"].get<std::string>();
        if (road == Road::Audio) {
            EXPECT_NEAR(duration_of(file), marks[i].out - marks[i].in, 0.05);
            continue;
        }
        EXPECT_EQ(runs_of(numbers_of(file)), runs_of(expected_frames(s, marks[i])));
    }
}

struct Row {
    Road road;
    web::Rate rate;
};

std::string row_name(Row const& row) {
    return std::string{road_name(row.road)} + "_" + std::to_string(row.rate.num) + "_" + std::to_string(row.rate.den);
}

void PrintTo(Row const& row, std::ostream* out) {
    *out << row_name(row);
}

class FramesOnEveryRoad : public ::testing::TestWithParam<Row> {};

TEST_P(FramesOnEveryRoad, EachClipHoldsTheFramesFromInToOut) {
    auto const& row = GetParam();
    auto const road = row.road;
    auto const rate = row.rate;
    std::vector<web::Source const*> sources;
    for (auto const form : {web::Form::Mp4, web::Form::HlsTs, web::Form::HlsFmp4, web::Form::Dash}) {
        if (road == Road::Local && form == web::Form::Dash) {
            continue; // separate streams: no single file a user opens
        }
        sources.push_back(&web::source(form, rate));
    }
    if (rate.num == 25) {
        sources.push_back(&web::source(web::Form::Mp4, rate, web::Encoding::Plain));
    }
    // Each run allows the fixtures for its own scope and restores what it found, and the runs end in any order: the
    // policy they all find and restore is this one.
    ScopedLoopbackPolicy const allow_fixtures;
    std::vector<std::future<Outcome>> runs;
    for (auto const* s : sources) {
        runs.push_back(std::async(std::launch::async, [road, s] { return run_road(road, *s, marks_for(*s)); }));
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        check(road, *sources[i], marks_for(*sources[i]), runs[i].get());
    }
}

std::vector<Row> all_rows() {
    std::vector<Row> rows;
    for (auto const road :
         {Road::Exact, Road::Section, Road::Quality, Road::Copy, Road::Audio, Road::Local, Road::WholeVideo}) {
        for (auto const rate : {web::k25, web::k30, web::kNtsc}) {
            rows.push_back({road, rate});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, FramesOnEveryRoad, ::testing::ValuesIn(all_rows()),
                         [](::testing::TestParamInfo<Row> const& info) { return row_name(info.param); });

} // namespace
} // namespace morvane::test::roads
