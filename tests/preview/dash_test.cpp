#include "preview/dash.h"
#include "preview/dash_probe.h"
#include "preview/preview_cache.h"
#include "support/comma_locale.h"
#include "support/loopback_policy.h"
#include "support/media_fixtures.h"
#include "support/range_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>

namespace morvane {
namespace {

using nlohmann::json;

// Builds a video-only https mp4 format that passes every filter; extra is merged last with update,
// so a test can override or null out any member, e.g. {"height", nullptr}.
json video(std::string id, int height, double tbr, json extra = json::object()) {
    json f = {{"format_id", id},
              {"url", "https://cdn.example/" + id + ".mp4"},
              {"protocol", "https"},
              {"ext", "mp4"},
              {"vcodec", "avc1.4d401f"},
              {"acodec", "none"},
              {"height", height},
              {"width", height * 16 / 9},
              {"tbr", tbr},
              {"fps", 30}};
    f.update(extra);
    return f;
}

json audio(std::string id, std::string codec, double abr, json extra = json::object()) {
    json f = {{"format_id", id},     {"url", "https://cdn.example/" + id + ".m4a"},
              {"protocol", "https"}, {"ext", "m4a"},
              {"vcodec", "none"},    {"acodec", codec},
              {"abr", abr},          {"asr", 48000}};
    f.update(extra);
    return f;
}

TEST(DashRendition, ReadsTheFormatMembers) {
    auto r = dash::rendition({{"url", "https://x/v"},
                              {"format_id", "137"},
                              {"vcodec", ""},
                              {"acodec", "mp4a.40.2"},
                              {"tbr", 1234.5678},
                              {"width", 1920},
                              {"height", 1080},
                              {"fps", 29.97},
                              {"asr", 22050}});
    ASSERT_TRUE(r.has_value());
    // The expected values show the conversions: bandwidth is tbr times 1000, truncated (1234.5678
    // gives 1234567), fps keeps its fraction, and the third member takes vcodec as given, even
    // when it is empty.
    EXPECT_EQ(*r, (dash::Rendition{"https://x/v", "137", "", 1234567, 1920, 1080, 29.97, 22050}));

    auto bare = dash::rendition({{"url", "https://x/a"},
                                 {"format_id", 5},
                                 {"vcodec", "none"},
                                 {"acodec", 3},
                                 {"height", 1.5},
                                 {"width", 18446744073709551615ULL},
                                 {"tbr", -4}});
    ASSERT_TRUE(bare.has_value());
    // Members of the wrong type or out of range fall back instead of failing: a numeric format_id
    // gives "", a fractional height, a width too large to fit and a negative tbr give 0, and a
    // missing asr gives 44100; with no tbr at all the bandwidth is 1,000,000.
    EXPECT_EQ(*bare, (dash::Rendition{"https://x/a", "", "none", 0, 0, 0, 0, 44100}));
    EXPECT_EQ(dash::rendition({{"url", "https://x/b"}})->bandwidth, 1000000U);
}

TEST(DashRendition, NoAddressNoRendition) {
    // Only the url is required: an empty, non-string or missing url means no rendition.
    EXPECT_FALSE(dash::rendition({{"url", ""}}).has_value());
    EXPECT_FALSE(dash::rendition({{"url", 5}}).has_value());
    EXPECT_FALSE(dash::rendition(json::object()).has_value());
}

TEST(DashRemember, ChoosesVideosPerHeightAndTheBestAudio) {
    // Each decoy differs from an accepted video in one member, so each exclusion is tested on its
    // own.
    json const formats = json::array({
        video("1080", 1080, 4000),
        video("1081", 1081, 5000),
        video("noheight", 0, 100, {{"height", nullptr}}),
        video("drm", 480, 100, {{"has_drm", true}}),
        video("http", 360, 100, {{"protocol", "http"}}),
        video("webm", 240, 100, {{"ext", "webm"}}),
        video("muxed", 144, 100, {{"acodec", "mp4a.40.2"}}),
        video("720a", 720, 1500),
        video("720b", 720, 2500),
        video("720c", 720, 2500),
        video("vp9", 480, 100, {{"vcodec", "vp09"}}),
        video("480", 480, 800, {{"acodec", nullptr}}),
        audio("other", "mp4a.40.5", 128),
        audio("lc1", "mp4a.40.2", 48),
        audio("lc2", "mp4a.40.2", 128.04),
        audio("lc3", "mp4a.40.2", 128.09),
        audio("opus", "opus", 160, {{"ext", "webm"}}),
    });
    ASSERT_TRUE(dash::remember("https://page/1", formats, 12.5));
    auto const src = dash::source("https://page/1");
    ASSERT_TRUE(src.has_value());
    std::vector<std::string> ids;
    for (auto const& v : src->videos) {
        ids.push_back(v.format_id);
    }
    // The expected picks are the highest tbr per height, ordered by height ascending; of 720b and
    // 720c, both at 2500, the first listed wins. The null height, DRM, plain http, webm,
    // own-audio, vp09 and 1081-line formats are all left out, while a null acodec still counts as
    // video-only.
    EXPECT_EQ(ids, (std::vector<std::string>{"480", "720b", "1080"}));
    EXPECT_EQ(src->audio.format_id, "lc3"); // equal keys (1280): the later one
    EXPECT_EQ(src->duration, 12.5);

    // Remembering again replaces the source; refusals leave it alone.
    ASSERT_TRUE(dash::remember("https://page/1", json::array({video("a", 360, 1), audio("b", "mp4a.40.5", 1)}), 3));
    EXPECT_EQ(dash::source("https://page/1")->videos.at(0).format_id, "a");
    // With no audio the page is refused; the next two are refused for having only a 1440-line
    // video, or audio without an address.
    EXPECT_FALSE(dash::remember("https://page/1", json::array({video("c", 360, 1)}), 3));
    EXPECT_FALSE(dash::remember("https://page/1", json::array({video("big", 1440, 1), audio("d", "mp4a.40.2", 1)}), 3));
    EXPECT_FALSE(dash::remember("https://page/1",
                                json::array({video("e", 360, 1), audio("f", "mp4a.40.2", 1, {{"url", ""}})}), 3));
    EXPECT_EQ(dash::source("https://page/1")->audio.format_id, "b");
    EXPECT_FALSE(dash::source("https://page/none").has_value());
}

// ISO BMFF boxes for synthetic layouts.
std::string be32(std::uint64_t v) {
    // Writes the low 32 bits of v big-endian; e.g. be32(1024) gives the bytes 00 00 04 00.
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) {
        s[i] = static_cast<char>(v >> (24 - 8 * i));
    }
    return s;
}
std::string be64(std::uint64_t v) {
    return be32(v >> 32) + be32(v & 0xFFFFFFFF);
}
std::string box(std::string type, std::size_t size) {
    // The size counts the 8-byte header, so box("moov", 1000) is exactly 1000 bytes long; every
    // caller passes 8 or more.
    return be32(size) + type + std::string(size - 8, '\0');
}
std::string sidx(std::uint32_t timescale, std::vector<std::uint32_t> durations, int version = 0) {
    // The sidx body starts with the version byte, three flag bytes, reference_ID 1 and the
    // timescale; version 0 then has 32-bit earliest presentation time and first offset, and
    // version 1 has 64-bit ones.
    std::string body = std::string(1, static_cast<char>(version)) + std::string(3, '\0') + be32(1) + be32(timescale);
    body += version == 0 ? be32(0) + be32(0) : be64(0) + be64(0);
    body += std::string(2, '\0') +
            std::string{static_cast<char>(durations.size() >> 8), static_cast<char>(durations.size() & 0xFF)};
    for (auto d : durations) {
        // Each reference is 12 bytes: type and size (zero here), the subsegment duration, then the
        // SAP fields (zero).
        body += be32(0) + be32(d) + be32(0);
    }
    // The total is the 8 header bytes, a 24-byte version-0 header body (32 for version 1) and 12
    // bytes per reference.
    return be32(8 + body.size()) + "sidx" + body;
}

TEST(DashLayout, SyntheticBoxes) {
    std::string const head = box("ftyp", 24) + box("moov", 1000);
    std::string const good = head + sidx(90000, {90000, 90000, 45000}) + box("moof", 16);
    // Worked example: ftyp 24 and moov 1000 end at byte 1023, the init end; sidx starts at 1024
    // and is 8 + 24 + 3 × 12 = 68 bytes, so it ends at 1091; its duration is (90000 + 90000 +
    // 45000) / 90000 = 2.5 s.
    EXPECT_EQ(dash::layout(good), (dash::Layout{1023, 1024, 1091, 2.5}));
    EXPECT_EQ(dash::layout(head + sidx(1000, {}))->duration, 0.0);
    EXPECT_EQ(dash::layout(head + sidx(1000, {500}, 1))->duration, 0.5);

    // A moov with size 1 carries a 64-bit largesize of 16, covering just its own header; a free
    // box follows it.
    std::string const big_moov = be32(1) + "moov" + be64(16) + box("free", 8);
    // init_end is the end of moov (byte 15), even with the free box between moov and sidx; sidx
    // starts at 24 and is 44 bytes, so it ends at 67, and 10 / 10 gives 1.0 s.
    EXPECT_EQ(dash::layout(big_moov + sidx(10, {10})), (dash::Layout{15, 24, 24 + 44 - 1, 1.0}));

    // A free box whose largesize runs past 2^64 from its offset; layout must refuse it instead of
    // wrapping around.
    std::string const near_end = be32(1) + "free" + be64(std::numeric_limits<std::uint64_t>::max() - 4);
    struct Row {
        char const* name;
        std::string bytes;
    };
    // Each row breaks one condition: enough bytes, a nonzero timescale, sidx after moov with no
    // moof or mdat first, box sizes of 8 or more (or 1 with a complete largesize), every box
    // within the bytes, and the references within the sidx box.
    std::vector<Row> const refused = {
        {"short", "1234567"},
        {"timescale 0", head + sidx(0, {})},
        {"sidx before moov", box("ftyp", 24) + sidx(10, {10}) + box("moov", 8)},
        {"moof first", box("ftyp", 24) + box("moof", 8) + head + sidx(10, {10})},
        {"mdat first", box("mdat", 8) + head + sidx(10, {10})},
        {"size 0", box("ftyp", 24) + be32(0) + "moov" + sidx(10, {10})},
        {"size 7", be32(7) + "ftyp" + std::string(20, '\0')},
        {"size 1 cut", head + be32(1) + "sidx" + "1234"},
        {"box near 2^64", head + near_end},
        {"moov past the bytes", box("ftyp", 24) + be32(70000) + "moov" + std::string(100, '\0')},
        {"sidx past the bytes", head + sidx(10, {10, 10}).substr(0, 50)},
        {"references past the box", head + be32(32) + "sidx" + sidx(10, {10}).substr(8, 24)},
    };
    for (auto const& row : refused) {
        EXPECT_FALSE(dash::layout(row.bytes).has_value()) << row.name;
    }
}

TEST(DashSidx, BoundsOfTheReferences) {
    // A version-0 sidx with one reference is 44 bytes, and the reference's duration field ends at
    // byte 40.
    std::string const one = sidx(1000, {250});
    EXPECT_EQ(dash::sidx_duration(one), 0.25);
    // The last reference's final four bytes need not be present.
    EXPECT_EQ(dash::sidx_duration(one.substr(0, one.size() - 4)), 0.25);
    // Cutting five bytes reaches into the duration field itself, so no duration can be read.
    EXPECT_FALSE(dash::sidx_duration(one.substr(0, one.size() - 5)).has_value());
    // Nineteen bytes cut off the timescale, whose last byte is the twentieth.
    EXPECT_FALSE(dash::sidx_duration(one.substr(0, 19)).has_value());
    // A version-1 header needs 40 bytes before the first reference, so 39 leave the reference
    // count incomplete.
    EXPECT_FALSE(dash::sidx_duration(sidx(1000, {}, 1).substr(0, 39)).has_value());
}

TEST(DashManifest, FixedSourceGivesTheExpectedText) {
    // Only &, <, > and the double quote are escaped; the apostrophe stays as it is.
    EXPECT_EQ(dash::xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
    // The whole address is percent-encoded, keeping unreserved characters such as ~ and writing
    // the space as %20, and is put after preview-stream?url= as a relative address.
    EXPECT_EQ(dash::preview_base_address("https://h/v?a=1&b=~x y"),
              "preview-stream?url=https%3A%2F%2Fh%2Fv%3Fa%3D1%26b%3D~x%20y");

    dash::Rendition v1{"https://c/1?x=1&y=2", "1&2", "avc1.4d401e", 500000, 640, 360, 29.97, 44100};
    dash::Rendition v2{"https://c/2", "137", "avc1.640028", 2000000, 1920, 1080, 0, 44100};
    dash::Rendition a{"https://c/a", "140", "mp4a.40.2", 128000, 0, 0, 0, 48000};
    // Each Layout gives the Initialization range 0-init_end and the indexRange
    // index_start-index_end; e.g. {799, 800, 899, 10} gives 0-799 and 800-899. The duration 212
    // becomes PT212.000S.
    auto const text = dash::manifest({{v1, {799, 800, 899, 10}}, {v2, {1199, 1200, 1299, 10}}},
                                     {a, {599, 600, 699, 10}}, 212, dash::preview_base_address);
    // Representation ids are the format_id prefixed with v or a, XML-escaped; frameRate is the fps
    // rounded (29.97 gives 30) and is left out when fps is 0, as for v137.
    EXPECT_EQ(text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
              "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" minBufferTime=\"PT1.5S\" "
              "mediaPresentationDuration=\"PT212.000S\"><Period><AdaptationSet contentType=\"video\" "
              "mimeType=\"video/mp4\" segmentAlignment=\"true\" subsegmentAlignment=\"true\"><Representation "
              "id=\"v1&amp;2\" codecs=\"avc1.4d401e\" bandwidth=\"500000\" width=\"640\" height=\"360\" "
              "frameRate=\"30\"><BaseURL>preview-stream?url=https%3A%2F%2Fc%2F1%3Fx%3D1%26y%3D2</BaseURL><SegmentBase "
              "indexRange=\"800-899\"><Initialization range=\"0-799\"/></SegmentBase></Representation><Representation "
              "id=\"v137\" codecs=\"avc1.640028\" bandwidth=\"2000000\" width=\"1920\" height=\"1080\"><BaseURL>"
              "preview-stream?url=https%3A%2F%2Fc%2F2</BaseURL><SegmentBase indexRange=\"1200-1299\"><Initialization "
              "range=\"0-1199\"/></SegmentBase></Representation></AdaptationSet><AdaptationSet contentType=\"audio\" "
              "mimeType=\"audio/mp4\" lang=\"und\"><Representation id=\"a140\" codecs=\"mp4a.40.2\" "
              "bandwidth=\"128000\" audioSamplingRate=\"48000\"><BaseURL>preview-stream?url=https%3A%2F%2Fc%2Fa"
              "</BaseURL><SegmentBase indexRange=\"600-699\"><Initialization range=\"0-599\"/></SegmentBase>"
              "</Representation></AdaptationSet></Period></MPD>");
    // 12.5 gives 13, so halves round up.
    v1.fps = 12.5;
    EXPECT_NE(dash::manifest({{v1, {}}}, {a, {}}, 1, dash::preview_base_address).find("frameRate=\"13\""),
              std::string::npos);

    // A player reads "PT20,000S" as no duration at all.
    test::ScopedCommaLocale german;
    // With a decimal-comma locale in force for this scope, the duration must still be written with
    // a point.
    EXPECT_NE(dash::manifest({{v1, {}}}, {a, {}}, 20, dash::preview_base_address)
                  .find("mediaPresentationDuration=\"PT20.000S\""),
              std::string::npos);
}

std::filesystem::path dash_video() {
    return test::media::cached("dash_video.mp4", [](auto const& p) { test::media::make_dash_video_mp4(p, 6.0); });
}
std::filesystem::path dash_audio() {
    return test::media::cached("dash_audio.m4a", [](auto const& p) { test::media::make_dash_audio_m4a(p, 6.0); });
}

TEST(DashLayout, FfmpegFragmentedFiles) {
    for (auto const& file : {dash_video(), dash_audio()}) {
        std::string const bytes = test::read_file(file);
        auto const l = dash::layout(std::string_view{bytes}.substr(0, 65536));
        ASSERT_TRUE(l.has_value()) << file;
        // index_start is the offset of the sidx box itself, whose type sits four bytes in.
        EXPECT_EQ(bytes.substr(l->index_start + 4, 4), "sidx");
        // index_end is the last byte of sidx, so the next box starts at index_end + 1 and its type
        // at index_end + 5.
        EXPECT_EQ(bytes.substr(l->index_end + 5, 4), "moof");
        EXPECT_NEAR(l->duration, 6.0, 0.1) << file;
        EXPECT_EQ(l->index_start, l->init_end + 1) << "ffmpeg writes the global sidx right after moov";
    }
}

class DashProbeTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
    preview_cache::ScopedCache cache_{dir_ / "stream", preview_cache::kDefaultBound};
    test::ScopedLoopbackPolicy allow_;
    test::RangeServer server_;
};

TEST_F(DashProbeTest, ReadsTheLayoutAndSeedsTheCache) {
    std::string const bytes = test::read_file(dash_video());
    server_.serve_bytes("/v.mp4", bytes, "video/mp4");
    std::string const url = server_.url("/v.mp4");
    // A valid probe makes one request, a range for the first 65,536 bytes, and must give the
    // layout of that same prefix.
    auto const l = http::probe_dash_layout(url);
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(l, dash::layout(std::string_view{bytes}.substr(0, 65536)));
    auto const requests = server_.requests("/v.mp4");
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].header("Range"), "bytes=0-65535");
    std::uint64_t const seeded = std::min<std::uint64_t>(bytes.size(), 65536);
    // The downloaded prefix is written into the cache as one run from 0 to the seeded length, with
    // the file's full size and content type recorded, so those bytes can be read back without a
    // request.
    EXPECT_EQ(preview_cache::CACHE().runs(url), (std::vector<preview_cache::Run>{{0, seeded}}));
    EXPECT_EQ(preview_cache::lookup(url), (std::pair<std::uint64_t, std::string>{bytes.size(), "video/mp4"}));
    EXPECT_EQ(preview_cache::read_at(*preview_cache::path_for(url), 0, seeded), bytes.substr(0, seeded));
}

TEST_F(DashProbeTest, RefusesAnswersThatAreNotTheFirstBytes) {
    std::string const bytes = test::read_file(dash_video());
    server_.respond("/whole", [&](test::RangeServer::Request const&) {
        return test::RangeServer::Reply{.status = 200, .headers = {}, .body = bytes, .stall_after = {}};
    });
    server_.respond("/elsewhere", [&](test::RangeServer::Request const&) {
        return test::RangeServer::Reply{
            .status = 206,
            .headers = {{"Content-Range", "bytes 100-65635/" + std::to_string(bytes.size())}},
            .body = bytes.substr(0, 65536),
            .stall_after = {}};
    });
    server_.respond("/no-range", [&](test::RangeServer::Request const&) {
        return test::RangeServer::Reply{
            .status = 206, .headers = {}, .body = bytes.substr(0, 65536), .stall_after = {}};
    });
    server_.respond("/overlong", [&](test::RangeServer::Request const&) {
        // Claims the first bytes but sends the whole file: only 65,536 bytes are read and seeded.
        return test::RangeServer::Reply{.status = 206,
                                        .headers = {{"Content-Range", "bytes 0-65535/" + std::to_string(bytes.size())}},
                                        .body = bytes,
                                        .stall_after = {}};
    });
    // A plain 200, a 206 whose Content-Range starts at 100 and a 206 without Content-Range are all
    // refused, and none leaves a cache entry.
    for (auto const* path : {"/whole", "/elsewhere", "/no-range"}) {
        EXPECT_FALSE(http::probe_dash_layout(server_.url(path)).has_value()) << path;
        EXPECT_FALSE(preview_cache::lookup(server_.url(path)).has_value()) << path;
    }
    EXPECT_TRUE(http::probe_dash_layout(server_.url("/overlong")).has_value());
    EXPECT_EQ(preview_cache::CACHE().runs(server_.url("/overlong")),
              (std::vector<preview_cache::Run>{{0, std::min<std::uint64_t>(65536, bytes.size())}}));
    EXPECT_FALSE(http::probe_dash_layout(server_.url("/missing")).has_value());
}

// Percent-decoding of the url parameter, as the preview route will do it.
std::string decode_url_param(std::string const& target) {
    // Takes everything after the first url= up to the end of the target; a + is left as it is.
    auto const at = target.find("url=");
    std::string const enc = at == std::string::npos ? "" : target.substr(at + 4);
    std::string out;
    for (std::size_t i = 0; i < enc.size(); ++i) {
        // Decodes %XY only when both hex digits are present; otherwise the % is copied.
        if (enc[i] == '%' && i + 2 < enc.size()) {
            out += static_cast<char>(std::stoi(enc.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += enc[i];
        }
    }
    return out;
}

TEST_F(DashProbeTest, FfprobeReadsAManifestServedWithTheRenditions) {
    std::string const video_bytes = test::read_file(dash_video());
    std::string const audio_bytes = test::read_file(dash_audio());
    server_.serve_bytes("/media/v.mp4", video_bytes, "video/mp4");
    server_.serve_bytes("/media/a.m4a", audio_bytes, "audio/mp4");
    // Query strings with & check that the rendition addresses survive the percent-encoding into
    // BaseURL.
    std::string const v_url = server_.url("/media/v.mp4") + "?sig=a&b=c";
    std::string const a_url = server_.url("/media/a.m4a") + "?sig=d";
    // The renditions are reached through a stand-in for the preview route, relative to the manifest.
    server_.respond("/preview-stream", [&](test::RangeServer::Request const& r) {
        // The target is decoded back to the rendition address, its path alone picks the bytes, and
        // range_reply answers whatever Range ffprobe asks for.
        std::string const target = decode_url_param(r.target);
        bool const is_video = target.find("/media/v.mp4") != std::string::npos;
        return test::RangeServer::range_reply(r, is_video ? video_bytes : audio_bytes,
                                              is_video ? "video/mp4" : "audio/mp4");
    });
    auto const vl = http::probe_dash_layout(v_url);
    auto const al = http::probe_dash_layout(a_url);
    ASSERT_TRUE(vl && al);
    dash::Rendition v{v_url, "v1", "avc1.64000c", 300000, 160, 90, 25, 44100};
    dash::Rendition a{a_url, "a1", "mp4a.40.2", 64000, 0, 0, 0, 44100};
    std::string const text = dash::manifest({{v, *vl}}, {a, *al}, vl->duration, dash::preview_base_address);
    server_.respond("/yt-dash.mpd", [&](test::RangeServer::Request const&) {
        return test::RangeServer::Reply{
            .status = 200, .headers = {{"Content-Type", "application/dash+xml"}}, .body = text, .stall_after = {}};
    });
    // ffprobe reads the manifest over HTTP and must resolve each relative BaseURL against the
    // manifest's address to reach /preview-stream.
    std::string const cmd = "/usr/bin/ffprobe -v error -show_entries stream=codec_type,codec_name:format=duration -of "
                            "json '" +
                            server_.url("/yt-dash.mpd") + "' 2>&1";
    std::unique_ptr<FILE, decltype(&::pclose)> pipe{::popen(cmd.c_str(), "r"), &::pclose};
    std::string out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe.get())) {
        out += buf;
    }
    // Parsing without exceptions: a reply that is not JSON, such as an error printed on stderr,
    // which is merged in, is reported with the raw text.
    auto const parsed = json::parse(out, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << out;
    std::vector<std::string> codecs;
    for (auto const& s : parsed.value("streams", json::array())) {
        codecs.push_back(s.value("codec_name", ""));
    }
    std::sort(codecs.begin(), codecs.end());
    EXPECT_EQ(codecs, (std::vector<std::string>{"aac", "h264"})) << out;
    EXPECT_NEAR(std::stod(parsed["format"].value("duration", "0")), 6.0, 0.2) << out;
    EXPECT_FALSE(server_.requests("/preview-stream").empty());
}

} // namespace
} // namespace morvane
