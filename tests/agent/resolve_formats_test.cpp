/*
 * Unit tests for the pure helpers behind resolution: choosing the preview format, summarising
 * heights, the upgrade table, size estimates, saturating sums, pulling a JSON object out of noisy
 * output, classifying yt-dlp's error text and JSON quoting. The builders muxed, video_only and
 * audio_m4a make small format objects. Each test passes such lists, or plain strings, to one
 * helper and compares the result with fixed values. No state is shared between tests.
 */
#include "agent/resolve/formats.h"
#include "agent/resolve/json_text.h"

#include <gtest/gtest.h>

#include <limits>

#include <string>

namespace morvane::commands::resolve {
namespace {

// A muxed H.264/AAC mp4; protocol defaults to "https" because the preview choice passes over other
// protocols (see "hls 1080 loses to https 360").
Json muxed(int height, std::string url, std::string protocol = "https") {
    return Json{{"vcodec", "avc1.64001f"}, {"acodec", "mp4a.40.2"}, {"ext", "mp4"},
                {"height", height},        {"url", std::move(url)}, {"protocol", protocol}};
}

Json video_only(int height, std::string vcodec = "avc1.640028", Json size = nullptr) {
    Json f{{"vcodec", std::move(vcodec)},
           {"acodec", "none"},
           {"ext", "mp4"},
           {"height", height},
           {"url", "https://v/" + std::to_string(height)},
           {"protocol", "https"}};
    // A null size leaves the "filesize" key out entirely rather than storing null.
    if (!size.is_null()) {
        f["filesize"] = size;
    }
    return f;
}

// Audio-only with no height or address; only its size feeds full_video_bytes.
Json audio_m4a(std::int64_t size) {
    return Json{{"vcodec", "none"}, {"acodec", "mp4a.40.2"}, {"ext", "m4a"}, {"filesize", size}};
}

// The expectations fix the ranking: 1080 beats 1440, https beats m3u8_native whatever the height,
// a tie goes to the later entry, and a non-H.264 format with audio is used only when no muxed
// H.264 one exists.
TEST(ResolvePreviewChoice, TakesTallestMuxedAtOrBelow1080) {
    struct Case {
        char const* name;
        Formats formats;
        std::string url;
        std::int64_t height;
    };
    Case const cases[] = {
        {"360/720/1080", {muxed(360, "a"), muxed(720, "b"), muxed(1080, "c")}, "c", 1080},
        {"1440 added", {muxed(360, "a"), muxed(1440, "d"), muxed(1080, "c")}, "c", 1080},
        {"only 1440", {muxed(1440, "d")}, "d", 1440},
        {"hls 1080 loses to https 360", {muxed(1080, "hls", "m3u8_native"), muxed(360, "a")}, "a", 360},
        {"equal keys: later wins", {muxed(720, "first"), muxed(720, "second")}, "second", 720},
        {"no formats", {}, "", 0},
        // webm with audio is no muxed H.264 format but is the fallback
        {"fallback webm",
         {Json{{"vcodec", "vp9"}, {"acodec", "opus"}, {"ext", "webm"}, {"height", 480}, {"url", "w"}}},
         "w",
         480},
        // muxed format without address: fallback finds nothing, height stays the first choice's
        {"muxed without url", {Json{{"vcodec", "avc1"}, {"acodec", "mp4a"}, {"ext", "mp4"}, {"height", 480}}}, "", 480},
    };
    for (auto const& c : cases) {
        // Each case runs choose_preview on its own list; an empty list gives an empty address and
        // height 0.
        auto const choice = choose_preview(c.formats);
        EXPECT_EQ(choice.url, c.url) << c.name;
        EXPECT_EQ(choice.height, c.height) << c.name;
    }
}

TEST(ResolveHeights, FastTrueAndReencode) {
    // 360 video-only mp4, 1080 muxed mp4, 2160 vp9 webm and 1440 avc1 webm: fast_max takes 1080
    // because webm is excluded, true_max takes any codec, and greatest_h264 counts avc1 even in
    // webm.
    Formats formats{video_only(360), muxed(1080, "m"), Json{{"vcodec", "vp9"}, {"ext", "webm"}, {"height", 2160}},
                    Json{{"vcodec", "avc1"}, {"ext", "webm"}, {"height", 1440}}};
    auto h = compute_heights(formats);
    EXPECT_EQ(h.fast_max, 1080);
    EXPECT_EQ(h.true_max, 2160);
    EXPECT_EQ(h.greatest_h264, 1440);
    // The tallest format, 2160, is vp9, so it is flagged; in the next set the tallest, 720, is
    // H.264 and is not.
    EXPECT_TRUE(h.true_max_requires_reencode);

    // fast_max needs at least 360 lines and an mp4 container, so 359 and the webm both leave it at
    // 0.
    h = compute_heights({video_only(359), Json{{"vcodec", "h264"}, {"ext", "webm"}, {"height", 720}}});
    EXPECT_EQ(h.fast_max, 0) << "359 lines and webm do not count";
    EXPECT_FALSE(h.true_max_requires_reencode);

    // A fractional or oversized height is no integer height.
    h = compute_heights({Json{{"vcodec", "avc1"}, {"ext", "mp4"}, {"height", 720.0}},
                         Json::parse(R"({"vcodec":"avc1","ext":"mp4","height":18446744073709551615})")});
    EXPECT_EQ(h.true_max, 0);
    EXPECT_EQ(h.greatest_h264, 0);
}

TEST(ResolveUpgradeHeight, Table) {
    // The result is 720 only when the first argument reaches 720 and the second is below 720;
    // (1080, 720) and (719, 360) give 0.
    EXPECT_EQ(upgrade_height(1080, 480), 720);
    EXPECT_EQ(upgrade_height(1080, 720), 0);
    EXPECT_EQ(upgrade_height(720, 0), 720);
    EXPECT_EQ(upgrade_height(719, 360), 0);
}

TEST(ResolveFullVideoBytes, BestVideoOnlyPlusLargestAudio) {
    Formats formats{video_only(1080, "avc1", 50'000'000), video_only(720, "avc1", 90'000'000), audio_m4a(3'000'000),
                    audio_m4a(2'000'000)};
    // 50M from the best (1080) video-only format, not the larger 90M at 720, plus the largest
    // audio, 3M: 53M.
    EXPECT_EQ(full_video_bytes(formats), 53'000'000);

    // Without a size on the best video-only format: the greatest size among all H.264 formats.
    formats[0].erase("filesize");
    EXPECT_EQ(full_video_bytes(formats), 90'000'000);

    // filesize_approx stands in for filesize.
    Formats approx{video_only(480)};
    approx[0]["filesize_approx"] = 1234;
    EXPECT_EQ(full_video_bytes(approx), 1234);
    // An empty list gives 0 rather than failing.
    EXPECT_EQ(full_video_bytes({}), 0);
}

// yt-dlp passes the page's numbers on: sums over them stop at the edge of 64 bits instead of wrapping around.
TEST(ResolveSums, SaturateAtTheEdges) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    auto tall = muxed(0, "https://h/tall");
    tall["height"] = kMax - 5;
    // Adding to a height of kMax-5 clamps at kMax instead of wrapping to a negative key.
    EXPECT_EQ(preview_key(tall), kMax);
    auto low = muxed(0, "https://h/low");
    low["height"] = kMin;
    // For an https muxed format at height kMin the key comes out exactly 10000 above kMin.
    EXPECT_EQ(preview_key(low), kMin + 10000);

    Formats huge{video_only(1080, "avc1", kMax - 1), audio_m4a(kMax)};
    // (kMax-1) + kMax would overflow; the sum clamps at kMax.
    EXPECT_EQ(full_video_bytes(huge), kMax);
}

TEST(ResolveExtractJson, BetweenFirstOpenAndLastClose) {
    // The slice runs from the first '{' to the last '}', so leading log noise and trailing text
    // are dropped; a '}' before the first '{', or no '}' at all, gives nothing.
    EXPECT_EQ(extract_json_object("  noise {\"a\":{}} trailer \n"), std::string_view{R"({"a":{}})"});
    EXPECT_FALSE(extract_json_object("no braces").has_value());
    EXPECT_FALSE(extract_json_object("} before {").has_value());
    EXPECT_FALSE(extract_json_object("{ only open").has_value());
}

// Matching ignores case ("OPERATION NOT PERMITTED", "AGE-RESTRICTED"); text matching no row
// becomes yt_dlp_failed and carries the text itself as details.
TEST(ResolveClassify, RowsInOrder) {
    struct Case {
        char const* stderr_text;
        char const* answer;
    };
    Case const cases[] = {
        {"ERROR: [Errno 1] OPERATION NOT PERMITTED: '/Users/x/Library/Cookies/Cookies.binarycookies'",
         R"({"error":"cookies_not_accessible"})"},
        {"ERROR: Sign in to confirm your age", R"({"error":"age_restricted"})"},
        {"ERROR: This video is AGE-RESTRICTED", R"({"error":"age_restricted"})"},
        {"ERROR: Sign in to confirm you're not a bot", R"({"error":"youtube_bot_block"})"},
        {"ERROR: Private video. Sign in", R"({"error":"login_or_private"})"},
        {"ERROR: empty media response", R"({"error":"login_or_private"})"},
        {"ERROR: Video unavailable", R"({"error":"video_unavailable"})"},
        {"ERROR: The account associated with this video has been terminated", R"({"error":"video_unavailable"})"},
        {"errno 1 without the magic word", R"({"error":"yt_dlp_failed","details":"errno 1 without the magic word"})"},
        // KELVIN SIGN lower-cases to "k": "coo\u212Aies" matches "cookies"
        {"Operation not permitted: coo\xE2\x84\xAAies", R"({"error":"cookies_not_accessible"})"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(classify_failure(c.stderr_text), c.answer) << c.stderr_text;
    }
}

TEST(ResolveClassify, DetailsAreCutAndValidJson) {
    std::string err;
    // Each round appends 12 bytes, so the loop stops at exactly 600, mixing quotes, backslashes, a
    // line feed, a tab and a raw 0x01.
    while (err.size() < 600) {
        err += "a\"b\\c\nd\te\x01 ";
    }
    auto const answer = classify_failure(err);
    // Parsing proves the escaping held: any stray quote or raw control byte would make this throw.
    auto const parsed = Json::parse(answer); // throws on an invalid answer
    auto const details = parsed.at("details").get<std::string>();
    EXPECT_EQ(details.size(), 500u);
    EXPECT_EQ(details.find('\n'), std::string::npos) << "line feeds become blanks";
    std::string expected = err.substr(0, 500);
    std::replace(expected.begin(), expected.end(), '\n', ' ');
    EXPECT_EQ(details, expected) << "every other character survives the round trip";
    EXPECT_NE(answer.find("\\u0001"), std::string::npos);

    // 500 characters, not bytes.
    std::string wide;
    for (int i = 0; i < 600; ++i) {
        wide += "\xC3\xA9";
    }
    // Each é is two bytes: 600 of them are cut to 500 characters, which is 1000 bytes, so the cut
    // never splits a UTF-8 sequence.
    EXPECT_EQ(Json::parse(classify_failure(wide)).at("details").get<std::string>().size(), 1000u);
}

TEST(JsonText, QuoteEscapesFullyAndKeepsOrdinaryText) {
    EXPECT_EQ(json_text::quote("/tmp/a b/caf\xC3\xA9.mp4"), "\"/tmp/a b/caf\xC3\xA9.mp4\"");
    EXPECT_EQ(json_text::quote("a\"b\\c\n\x1f\x7f"), R"("a\"b\\c\u000a\u001f\u007f")");
    // The invalid byte 0xFF becomes U+FFFD, whose UTF-8 bytes are EF BF BD.
    EXPECT_EQ(json_text::quote("bad\xFF"), "\"bad\xEF\xBF\xBD\"");
}

TEST(ResolveLowerForMatching, DottedCapitalI) {
    EXPECT_EQ(lower_for_matching("AB\xC4\xB0"), "abi\xCC\x87");
}

} // namespace
} // namespace morvane::commands::resolve
